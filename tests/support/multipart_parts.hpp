// A multipart body run through http::MultipartParser the way the upload
// handler drives it, each part put together from its headers and content
// pieces, so that tests and the fuzzer can compare whole parts. Every rule
// of the parser's output that a reader relies on is checked on the way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/multipart.hpp"

namespace tarnwick::testing {

struct WholePart : http::Part {
    std::string content;
};

struct Assembly {
    std::vector<WholePart> parts;  // the parts that ended, in order
    http::MultipartParser::Status status = http::MultipartParser::Status::need_more;  // the final one
    std::string fault;  // the first rule the parser broke; empty when none
};

// Feeds `body` in chunks of next_chunk() bytes (at least 1), takes out
// everything after each chunk, stops at the first final status, and calls
// finish() when the body ran out before one.
template <class NextChunk>
Assembly assemble(std::string_view boundary, std::string_view body, std::size_t limit, NextChunk next_chunk) {
    using Status = http::MultipartParser::Status;
    http::MultipartParser parser{std::string(boundary), limit};
    Assembly out;
    auto fault = [&out](const char* what) {
        if (out.fault.empty()) out.fault = what;
    };
    bool open = false;
    WholePart part;
    std::size_t fed = 0, largest = 0, content_bytes = 0;
    auto drain = [&] {
        for (;;) {
            Status s = parser.next();
            if (s == Status::part_start) {
                if (open) fault("a part starts before the last one ended");
                part = WholePart{parser.take_part(), {}};
                open = true;
            } else if (s == Status::content) {
                if (!open) fault("content outside a part");
                if (parser.content().empty()) fault("an empty content piece");
                // A piece is what a chunk settled, plus a delimiter's worth
                // held back from the chunk before.
                if (parser.content().size() > largest + 4 + boundary.size()) fault("a content piece over its chunk");
                content_bytes += parser.content().size();
                part.content.append(parser.content());
            } else if (s == Status::part) {
                if (!open) fault("a part ends that never started");
                out.parts.push_back(std::move(part));
                part = WholePart{};
                open = false;
            } else {
                return s;
            }
            if (content_bytes > parser.consumed()) fault("more content than body");
        }
    };
    while (fed < body.size()) {
        std::size_t n = std::min(std::max<std::size_t>(next_chunk(), 1), body.size() - fed);
        largest = std::max(largest, n);
        parser.feed(body.substr(fed, n));
        fed += n;
        if (parser.consumed() > limit || parser.consumed() > fed) fault("more consumed than fed or allowed");
        out.status = drain();
        if (out.status != Status::need_more) break;
    }
    if (out.status == Status::need_more) {
        parser.finish();
        out.status = drain();
    }
    if (out.status == Status::need_more) fault("more wanted after the body ended");
    if (parser.next() != out.status) fault("a final status that does not repeat");
    if (out.status == Status::too_large && body.size() <= limit) fault("too large within the limit");
    return out;
}

}  // namespace tarnwick::testing
