#include "http/multipart.hpp"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "util/text.hpp"

namespace tarnwick::http {
namespace {

using util::iequals;

bool is_tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

using util::is_blank;

// A small cursor over one header value.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool at_end() const { return i >= s.size(); }
    char peek() const { return s[i]; }
    void skip_ows() {
        while (i < s.size() && is_blank(s[i])) ++i;
    }
    std::string_view token() {
        std::size_t start = i;
        while (i < s.size() && is_tchar(static_cast<unsigned char>(s[i]))) ++i;
        return s.substr(start, i - start);
    }
    // After the opening quote. Only \" and \\ are escapes; any other backslash
    // stays, which keeps Windows paths that some clients send readable.
    std::optional<std::string> quoted() {
        std::string out;
        ++i;
        while (i < s.size()) {
            char c = s[i++];
            if (c == '"') return out;
            if (c == '\\' && i < s.size() && (s[i] == '"' || s[i] == '\\')) c = s[i++];
            out.push_back(c);
        }
        return std::nullopt;
    }
    // A value that is not quoted: everything up to the next ";", blanks trimmed.
    std::string bare() {
        std::size_t start = i;
        while (i < s.size() && s[i] != ';') ++i;
        return std::string(util::trim(s.substr(start, i - start)));
    }
};

// filename*=UTF-8'lang'percent-encoded; nullopt for another charset or a bad escape.
std::optional<std::string> decode_ext_value(std::string_view v) {
    std::size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    std::size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    if (!iequals(v.substr(0, q1), "utf-8")) return std::nullopt;
    return util::percent_decode_strict(v.substr(q2 + 1));
}

// Content-Disposition: form-data; name=...; filename=...; filename*=...
bool parse_disposition(std::string_view value, Part& part) {
    Cursor c{value};
    c.skip_ows();
    if (!iequals(c.token(), "form-data")) return false;
    std::optional<std::string> name, filename, filename_ext;
    for (;;) {
        c.skip_ows();
        if (c.at_end()) break;
        if (c.peek() != ';') return false;
        ++c.i;
        c.skip_ows();
        if (c.at_end()) break;
        if (c.peek() == ';') continue;
        std::string_view param = c.token();
        if (param.empty()) return false;
        c.skip_ows();
        if (c.at_end() || c.peek() != '=') return false;
        ++c.i;
        c.skip_ows();
        std::string v;
        if (!c.at_end() && c.peek() == '"') {
            auto q = c.quoted();
            if (!q) return false;
            v = std::move(*q);
        } else {
            v = c.bare();
        }
        if (iequals(param, "name")) {
            if (!name) name = std::move(v);
        } else if (iequals(param, "filename")) {
            if (!filename) filename = std::move(v);
        } else if (iequals(param, "filename*")) {
            if (!filename_ext) filename_ext = decode_ext_value(v);
        }
    }
    if (!name) return false;
    part.name = std::move(*name);
    if (filename_ext)
        part.filename = std::move(filename_ext);
    else
        part.filename = std::move(filename);
    return true;
}

// Header values may hold blanks, tabs and any byte from 0x80 up, but no
// other control character.
bool clean_value(std::string_view v) {
    for (unsigned char ch : v)
        if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return false;
    return true;
}


}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    Cursor c{content_type};
    c.skip_ows();
    if (!iequals(c.token(), "multipart")) return std::nullopt;
    if (c.at_end() || c.peek() != '/') return std::nullopt;
    ++c.i;
    if (!iequals(c.token(), "form-data")) return std::nullopt;
    std::optional<std::string> boundary;
    for (;;) {
        c.skip_ows();
        if (c.at_end()) break;
        if (c.peek() != ';') return std::nullopt;
        ++c.i;
        c.skip_ows();
        if (c.at_end()) break;
        if (c.peek() == ';') continue;
        std::string_view param = c.token();
        if (param.empty() || c.at_end() || c.peek() != '=') return std::nullopt;
        ++c.i;
        std::string v;
        if (!c.at_end() && c.peek() == '"') {
            auto q = c.quoted();
            if (!q || !clean_value(*q)) return std::nullopt;
            v = std::move(*q);
        } else {
            // Unquoted: token characters plus the other boundary characters
            // ("'()+,/:=?") that clients sometimes leave unquoted.
            std::size_t start = c.i;
            while (!c.at_end()) {
                unsigned char ch = static_cast<unsigned char>(c.peek());
                if (ch <= ' ' || ch == ';' || ch == '"' || ch == 0x7f) break;
                ++c.i;
            }
            v = std::string(content_type.substr(start, c.i - start));
        }
        if (iequals(param, "boundary") && !boundary) boundary = std::move(v);
    }
    if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
    return boundary;
}

MultipartParser::MultipartParser(std::string boundary, std::size_t limit)
    : delimiter_("\r\n--" + boundary), limit_(limit), buf_("\r\n") {
    // The leading CRLF lets a body that opens with "--boundary" (no preamble)
    // match the same delimiter as every later one. It is not counted as fed.
}

void MultipartParser::feed(std::string_view bytes) {
    if (eof_ || over_limit_) return;
    std::size_t room = limit_ - consumed_;
    if (bytes.size() > room) {
        bytes = bytes.substr(0, room);
        over_limit_ = true;
    }
    consumed_ += bytes.size();
    if (state_ == State::done || state_ == State::failed || bytes.empty()) return;
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        scan_ -= std::min(scan_, pos_);
        pos_ = 0;
    }
    buf_.append(bytes);
}

void MultipartParser::finish() { eof_ = true; }

MultipartParser::Status MultipartParser::starved() {
    if (over_limit_) return fail(Status::too_large);
    if (eof_) return fail(Status::malformed);
    return Status::need_more;
}

MultipartParser::Status MultipartParser::fail(Status status) {
    state_ = State::failed;
    final_ = status;
    part_ = Part{};
    buf_ = std::string();
    pos_ = scan_ = 0;
    return status;
}

// First full delimiter at or after pos_, or npos.
std::size_t MultipartParser::find_delimiter() const {
    const char* data = buf_.data();
    const std::size_t size = buf_.size();
    const std::size_t m = delimiter_.size();
    std::size_t at = pos_;
    while (at + m <= size) {
        const void* cr = std::memchr(data + at, '\r', size - m + 1 - at);
        if (cr == nullptr) return std::string::npos;
        at = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
        if (data[at + 1] == '\n' && std::memcmp(data + at, delimiter_.data(), m) == 0) return at;
        ++at;
    }
    return std::string::npos;
}

// Where a delimiter cut off by the end of the buffer could begin; bytes before
// it are settled.
std::size_t MultipartParser::holdback() const {
    const std::size_t size = buf_.size();
    const std::size_t m = delimiter_.size();
    std::size_t from = size > m - 1 ? size - (m - 1) : 0;
    for (std::size_t k = std::max(from, pos_); k < size; ++k) {
        if (buf_[k] == '\r' && buf_.compare(k, size - k, delimiter_, 0, size - k) == 0) return k;
    }
    return size;
}

MultipartParser::Status MultipartParser::next() {
    if (ready_) return Status::part_start;
    content_size_ = 0;
    for (;;) {
        std::optional<Status> answer;
        switch (state_) {
            case State::done: return Status::end;
            case State::failed: return final_;
            case State::preamble:
            case State::content: answer = scan_content(); break;
            case State::after_delimiter: answer = after_delimiter(); break;
            case State::padding: answer = padding(); break;
            case State::headers: answer = header_step(); break;
        }
        if (answer) return *answer;
    }
}

// Preamble or part content up to the next delimiter. Content goes out as it
// is settled, before the delimiter is passed, so the part's end comes out on
// a call of its own, after its last content; the preamble is skipped.
std::optional<MultipartParser::Status> MultipartParser::scan_content() {
    const bool in_part = state_ == State::content;
    std::size_t at = find_delimiter();
    std::size_t settled = at == std::string::npos ? holdback() : at;
    if (in_part && settled > pos_) {
        content_at_ = pos_;
        content_size_ = settled - pos_;
        pos_ = settled;
        return Status::content;
    }
    if (at == std::string::npos) {
        pos_ = settled;
        return starved();
    }
    pos_ = at + delimiter_.size();
    state_ = State::after_delimiter;
    if (!in_part) return std::nullopt;
    return Status::part;
}

// "--" ends the body; anything else starts the next part's line.
std::optional<MultipartParser::Status> MultipartParser::after_delimiter() {
    const std::size_t avail = buf_.size() - pos_;
    if (avail == 0) return starved();
    if (buf_[pos_] != '-') {
        state_ = State::padding;
        return std::nullopt;
    }
    if (avail < 2) return starved();
    if (buf_[pos_ + 1] != '-') return fail(Status::malformed);
    state_ = State::done;
    buf_ = std::string();
    pos_ = 0;
    return Status::end;
}

// Blanks and tabs after a delimiter, then CRLF before the part's headers.
std::optional<MultipartParser::Status> MultipartParser::padding() {
    while (pos_ < buf_.size() && is_blank(buf_[pos_])) ++pos_;
    if (pos_ == buf_.size()) return starved();
    if (buf_[pos_] != '\r') return fail(Status::malformed);
    if (buf_.size() - pos_ < 2) return starved();
    if (buf_[pos_ + 1] != '\n') return fail(Status::malformed);
    pos_ += 2;
    state_ = State::headers;
    scan_ = pos_;
    header_bytes_ = header_count_ = 0;
    last_header_ = Header::none;
    disposition_.reset();
    content_type_.reset();
    return std::nullopt;
}

// One line of a part's header block; the empty line starts its content.
std::optional<MultipartParser::Status> MultipartParser::header_step() {
    const std::size_t avail = buf_.size() - pos_;
    scan_ = std::max(scan_, pos_);
    const void* lf = std::memchr(buf_.data() + scan_, '\n', buf_.size() - scan_);
    if (lf == nullptr) {
        scan_ = buf_.size();
        if (header_bytes_ + avail > kMaxHeaderBytes) return fail(Status::malformed);
        return starved();
    }
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data());
    header_bytes_ += end + 1 - pos_;
    if (header_bytes_ > kMaxHeaderBytes) return fail(Status::malformed);
    if (end == pos_ || buf_[end - 1] != '\r') return fail(Status::malformed);  // bare LF
    std::string_view line(buf_.data() + pos_, end - 1 - pos_);
    pos_ = scan_ = end + 1;
    if (line.empty()) {
        if (!begin_content()) return fail(Status::malformed);
        state_ = State::content;
        ready_ = true;
        return Status::part_start;
    } else if (!header_line(line)) {
        return fail(Status::malformed);
    }
    return std::nullopt;
}

// One header line (CRLF removed). Only Content-Disposition and Content-Type
// matter; a line that starts with a blank continues the previous header.
bool MultipartParser::header_line(std::string_view line) {
    if (!clean_value(line)) return false;
    if (is_blank(line.front())) {
        if (last_header_ == Header::none) return false;
        std::optional<std::string>* target = last_header_ == Header::disposition    ? &disposition_
                                             : last_header_ == Header::content_type ? &content_type_
                                                                                    : nullptr;
        if (target != nullptr) {
            std::string_view more = util::trim(line);
            if (!more.empty()) {
                if (!(*target)->empty()) (*target)->push_back(' ');
                (*target)->append(more);
            }
        }
        return true;
    }
    if (++header_count_ > kMaxHeaders) return false;
    Cursor c{line};
    std::string_view name = c.token();
    if (name.empty() || c.at_end() || c.peek() != ':') return false;
    std::string_view value = util::trim(line.substr(c.i + 1));
    last_header_ = Header::other;
    if (iequals(name, "content-disposition")) {
        if (!disposition_) {
            disposition_ = std::string(value);
            last_header_ = Header::disposition;
        }
    } else if (iequals(name, "content-type")) {
        if (!content_type_) {
            content_type_ = std::string(value);
            last_header_ = Header::content_type;
        }
    }
    return true;
}

bool MultipartParser::begin_content() {
    part_ = Part{};
    if (!disposition_ || !parse_disposition(*disposition_, part_)) return false;
    if (content_type_) part_.content_type = std::move(*content_type_);
    return true;
}

Part MultipartParser::take_part() {
    if (!ready_) throw std::logic_error("MultipartParser::take_part without a ready part");
    ready_ = false;
    Part out = std::move(part_);
    part_ = Part{};
    return out;
}

boost::asio::awaitable<MultipartReader::Event> MultipartReader::next() {
    for (;;) {
        switch (parser_.next()) {
            case MultipartParser::Status::part_start:
                part_ = parser_.take_part();
                co_return Event::part_start;
            case MultipartParser::Status::content:
                co_return Event::content;
            case MultipartParser::Status::part:
                co_return Event::part_end;
            case MultipartParser::Status::need_more:
                break;
            case MultipartParser::Status::too_large:
                too_large_ = true;
                co_return Event::end;
            case MultipartParser::Status::end:
            case MultipartParser::Status::malformed:
                co_return Event::end;
        }
        if (chunk_.empty()) {
            // Parts stream on as they arrive, so a reader holds about one
            // read and the parser's unsettled rest however long the body
            // is: that, not the body's length, is what it takes from the
            // budget.
            co_await memory_.take(2 * kReadSize);
            chunk_.resize(kReadSize);
        }
        std::size_t n = 0;
        try {
            n = co_await body_.read_some(chunk_.data(), chunk_.size());
        } catch (const boost::system::system_error&) {
            co_return Event::end;  // the client went away mid-body
        }
        if (n == 0) {
            parser_.finish();
        } else {
            parser_.feed(std::string_view(chunk_.data(), n));
        }
    }
}

}  // namespace tarnwick::http
