#include "app/dotenv.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "util/text.hpp"

namespace tarnwick::app {

namespace {

using util::is_blank;
bool is_alpha_(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Names may contain dots; a bare `$NAME` reference stops at one, so that
// "$HOST.example" reads as HOST followed by text.
bool is_name_char(char c) { return is_alpha_(c) || is_digit(c) || c == '.'; }
bool is_bare_ref_char(char c) { return is_alpha_(c) || is_digit(c); }

class Parser {
public:
    Parser(std::string_view text, const DotenvLookup& lookup) : s_(text), lookup_(lookup) {
        if (s_.starts_with("\xEF\xBB\xBF")) s_.remove_prefix(3);
    }

    std::vector<std::pair<std::string, std::string>> run() {
        while (pos_ < s_.size()) {
            if (!line()) break;
        }
        return std::move(result_);
    }

private:
    // One line (or several, for a quoted value spanning lines). False when
    // the line is not an assignment, which ends parsing.
    bool line() {
        skip_blanks();
        if (at_line_end()) {
            consume_line_end();
            return true;
        }
        if (s_[pos_] == '#') {
            skip_to_line_end();
            consume_line_end();
            return true;
        }
        constexpr std::string_view export_kw = "export";
        if (s_.substr(pos_).starts_with(export_kw) && pos_ + export_kw.size() < s_.size() &&
            is_blank(s_[pos_ + export_kw.size()])) {
            pos_ += export_kw.size();
            skip_blanks();
        }

        const std::size_t name_start = pos_;
        if (pos_ >= s_.size() || !is_alpha_(s_[pos_])) return false;
        while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
        std::string name(s_.substr(name_start, pos_ - name_start));

        skip_blanks();
        if (pos_ >= s_.size() || s_[pos_] != '=') return false;
        ++pos_;
        const std::size_t raw_value_start = pos_;
        skip_blanks();

        std::string value;
        if (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'')) {
            const bool ok = s_[pos_] == '"' ? double_quoted(value) : single_quoted(value);
            if (!ok) return false;
            skip_blanks();
            if (pos_ < s_.size() && s_[pos_] == '#') skip_to_line_end();
            if (!at_line_end()) return false;
        } else {
            pos_ = raw_value_start;
            value = unquoted();
        }
        consume_line_end();

        earlier_.emplace(name, value);  // the first assignment of a name sticks
        result_.emplace_back(std::move(name), std::move(value));
        return true;
    }

    // The rest of the line, cut at an inline comment (a # after a blank),
    // trimmed, with references expanded.
    std::string unquoted() {
        std::size_t end = s_.find('\n', pos_);
        if (end == std::string_view::npos) end = s_.size();
        std::string_view raw = s_.substr(pos_, end - pos_);
        pos_ = end;
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] == '#' && is_blank(raw[i - 1])) {
                raw = raw.substr(0, i);
                break;
            }
        }
        raw = util::trim(raw);

        std::string out;
        for (std::size_t i = 0; i < raw.size();) {
            if (raw[i] == '$') {
                expand(raw, i, out);
            } else {
                out += raw[i++];
            }
        }
        return out;
    }

    bool single_quoted(std::string& out) {
        ++pos_;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == '\'') {
                ++pos_;
                return true;
            }
            if (c == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') {
                ++pos_;
                continue;
            }
            out += c;
            ++pos_;
        }
        return false;
    }

    bool double_quoted(std::string& out) {
        ++pos_;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (pos_ + 1 >= s_.size()) return false;
                const char e = s_[pos_ + 1];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case '"':
                    case '\\':
                    case '$':
                    case '\'': out += e; break;
                    default:  // not an escape: keep both characters
                        out += '\\';
                        out += e;
                }
                pos_ += 2;
                continue;
            }
            if (c == '$') {
                expand(s_, pos_, out);
                continue;
            }
            if (c == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') {
                ++pos_;
                continue;
            }
            out += c;
            ++pos_;
        }
        return false;
    }

    // text[i] is '$'. Appends the expansion (or the '$' itself when no
    // reference follows) and moves i past what was consumed.
    void expand(std::string_view text, std::size_t& i, std::string& out) {
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == '{') {
            std::size_t k = j + 1;
            if (k < text.size() && is_alpha_(text[k])) {
                while (k < text.size() && is_name_char(text[k])) ++k;
                if (k < text.size() && text[k] == '}') {
                    out += resolve(text.substr(j + 1, k - j - 1));
                    i = k + 1;
                    return;
                }
            }
        } else if (j < text.size() && is_alpha_(text[j])) {
            while (j < text.size() && is_bare_ref_char(text[j])) ++j;
            out += resolve(text.substr(i + 1, j - i - 1));
            i = j;
            return;
        }
        out += '$';
        ++i;
    }

    std::string resolve(std::string_view name) const {
        if (lookup_) {
            if (auto v = lookup_(name)) return *v;
        }
        if (auto it = earlier_.find(name); it != earlier_.end()) return it->second;
        return {};
    }

    void skip_blanks() {
        while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
    }
    void skip_to_line_end() {
        while (!at_line_end()) ++pos_;
    }
    bool at_line_end() const {
        if (pos_ >= s_.size() || s_[pos_] == '\n') return true;
        return s_[pos_] == '\r' && (pos_ + 1 == s_.size() || s_[pos_ + 1] == '\n');
    }
    void consume_line_end() {
        if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    const DotenvLookup& lookup_;
    std::map<std::string, std::string, std::less<>> earlier_;
    std::vector<std::pair<std::string, std::string>> result_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view content,
                                                              const DotenvLookup& lookup) {
    return Parser(content, lookup).run();
}

void load_dotenv() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) return;

    std::string content;
    for (;;) {
        const fs::path candidate = dir / ".env";
        if (fs::is_regular_file(candidate, ec)) {
            std::ifstream in(candidate, std::ios::binary);
            if (!in) return;
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) return;
            break;
        }
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) return;
        dir = std::move(parent);
    }

    const DotenvLookup from_environment = [](std::string_view name) -> std::optional<std::string> {
        if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
        return std::nullopt;
    };
    for (const auto& [name, value] : parse_dotenv(content, from_environment)) {
        ::setenv(name.c_str(), value.c_str(), 0);
    }
}

}  // namespace tarnwick::app
