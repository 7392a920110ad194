// multipart/form-data: the boundary from the Content-Type and a push parser
// that hands out one part at a time, so an upload never sits in memory whole.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace tarnwick::http {

// The boundary of a "multipart/form-data" Content-Type (type, subtype and
// parameter names in any letter case; the value a token or a quoted string
// with backslash escapes), if it is 1 to 70 characters long; nullopt for any
// other media type, a missing or bad boundary, or an unreadable header.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// One part's headers; its content comes separately, in pieces.
struct Part {
    std::string name;                     // the `name` parameter of Content-Disposition
    std::optional<std::string> filename;  // `filename*` (UTF-8) over `filename`; nullopt when neither is given
    std::string content_type;             // the part's Content-Type header as sent; empty when absent
};

// Usage: feed() a chunk, then call next() until it answers need_more (feed
// again), or a final status. next() answers part_start when a part's headers
// are read: take_part() gives them before the next call (the parser does not
// look at the bytes behind them until they are taken). Then content as often
// as bytes of the part's content are settled (content() views them until the
// next call of next() or feed()), then part when the part has ended. The
// content is never collected: the parser holds no more than the unread rest
// of the last chunk and a possible delimiter's length.
//
// Framing: an optional preamble, "--boundary" lines ending in CRLF, each part's
// headers up to an empty line, content up to "\r\n--boundary"; after a
// delimiter either "--" (the end; the epilogue is ignored) or optional blanks
// and tabs and CRLF before the next part. Every part needs a
// "Content-Disposition: form-data" header with a `name`.
class MultipartParser {
public:
    static constexpr std::size_t kMaxHeaderBytes = 16384;  // one part's header block
    static constexpr std::size_t kMaxHeaders = 64;         // header lines of one part

    explicit MultipartParser(std::string boundary, std::size_t limit = kBodyLimit);

    // Hands the next bytes of the body to the parser. Bytes beyond `limit`
    // (counted over the whole body) are not consumed; once some were offered
    // the body counts as too large.
    void feed(std::string_view bytes);
    // Call when the body has ended (EOF).
    void finish();

    enum class Status { part, need_more, end, malformed, too_large, part_start, content };
    // part_start, content: see above; part: the current part has ended;
    // need_more: feed more; end: the closing delimiter was seen; malformed:
    // bad framing or headers, or a body that ended early; too_large: the body
    // crossed `limit` before its end. The ends of complete parts always come
    // out before a malformed or too_large. end, malformed and too_large are
    // final: later calls repeat them.
    Status next();
    // The headers announced by part_start; throws std::logic_error if there
    // are none.
    Part take_part();
    // The content bytes announced by next().
    std::string_view content() const { return std::string_view(buf_).substr(content_at_, content_size_); }
    std::size_t consumed() const { return consumed_; }  // body bytes fed so far

private:
    enum class State { preamble, after_delimiter, padding, headers, content, done, failed };
    enum class Header { none, other, disposition, content_type };

    Status starved();
    std::optional<Status> scan_content();
    std::optional<Status> after_delimiter();
    std::optional<Status> padding();
    std::optional<Status> header_step();
    Status fail(Status status);
    std::size_t find_delimiter() const;
    std::size_t holdback() const;
    bool header_line(std::string_view line);
    bool begin_content();

    std::string delimiter_;  // "\r\n--" + boundary
    std::size_t limit_;
    std::size_t consumed_ = 0;
    bool over_limit_ = false;
    bool eof_ = false;

    std::string buf_;       // unread bytes start at pos_
    std::size_t pos_ = 0;
    std::size_t scan_ = 0;  // header state: [pos_, scan_) holds no line end
    State state_ = State::preamble;
    Status final_ = Status::end;

    bool ready_ = false;
    Part part_;
    std::size_t content_at_ = 0;
    std::size_t content_size_ = 0;

    std::size_t header_bytes_ = 0;
    std::size_t header_count_ = 0;
    Header last_header_ = Header::none;
    std::optional<std::string> disposition_;
    std::optional<std::string> content_type_;
};

// A request's multipart body, read from the connection as the parser needs
// more bytes, and handed on as it is settled: each part's headers, then its
// content in pieces, then its end. Nothing holds a whole part.
class MultipartReader {
public:
    // Reads the body of `req`, its memory taken from the request's body budget.
    MultipartReader(Request& req, std::string boundary, std::size_t limit = kBodyLimit)
        : body_(req.body()),
          parser_(std::move(boundary), limit),
          memory_(req.body_budget()) {}

    // part_start: part() holds the next part's headers. content: content()
    // holds bytes of it, valid until the next call. part_end: the part is
    // complete. end: no more parts, cleanly or not (malformed, over the limit,
    // or the connection failed); a part that was started and not ended then
    // is incomplete.
    enum class Event { part_start, content, part_end, end };
    boost::asio::awaitable<Event> next();

    const Part& part() const { return part_; }
    std::string_view content() const { return parser_.content(); }
    // The body crossed the limit: the part being read then was incomplete.
    bool too_large() const { return too_large_; }

private:
    BodyReader& body_;
    MultipartParser parser_;
    Part part_;
    std::string chunk_;
    static constexpr std::size_t kReadSize = 64 * 1024;
    BodyMemory memory_;  // what reading the body holds of the shared budget
    bool too_large_ = false;
};

}  // namespace tarnwick::http
