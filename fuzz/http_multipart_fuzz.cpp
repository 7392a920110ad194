// Input: [boundary pick][chunk seed][limit pick] then the body. The body is fed
// in chunks chosen by the seed and once whole; both runs must agree, and the
// parser must stay inside its limit.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/media_types.hpp"
#include "http/multipart.hpp"

using tarnwick::http::MultipartParser;
using tarnwick::http::Part;
using Status = MultipartParser::Status;

namespace {

constexpr std::string_view kBoundaries[] = {"b", "XyZ", "----WebKitFormBoundaryQx8zL2kP0aB3cD4e", "--"};

void check(bool ok) {
    if (!ok) std::abort();
}

struct Outcome {
    std::vector<Part> parts;
    Status status = Status::need_more;
};

template <typename NextChunk>
Outcome run(std::string_view boundary, std::string_view body, std::size_t limit, NextChunk next_chunk) {
    MultipartParser parser{std::string(boundary), limit};
    Outcome out;
    std::size_t part_bytes = 0;
    auto drain = [&] {
        for (;;) {
            Status s = parser.next();
            if (s != Status::part) return s;
            Part p = parser.take_part();
            part_bytes += p.content.size();
            check(part_bytes <= parser.consumed());
            if (p.filename) {
                auto ext = tarnwick::http::path_extension(*p.filename);
                check(!ext || ext->find_first_of("./") == std::string_view::npos);
                check(!tarnwick::http::media_type_for(*p.filename).empty());
            }
            out.parts.push_back(std::move(p));
        }
    };
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t n = std::min(next_chunk(), body.size() - at);
        parser.feed(body.substr(at, n));
        at += n;
        check(parser.consumed() <= limit && parser.consumed() <= at);
        out.status = drain();
        if (out.status != Status::need_more) break;
    }
    if (out.status == Status::need_more) {
        parser.finish();
        out.status = drain();
    }
    check(out.status != Status::need_more && out.status != Status::part);
    check(parser.next() == out.status);  // final statuses repeat
    check(out.status != Status::too_large || body.size() > limit);
    return out;
}

// The content streamed instead of collected: parts put together from their
// pieces must equal the collected ones, and no piece may be larger than the
// chunk it came in plus a delimiter's length.
template <typename NextChunk>
Outcome run_streamed(std::string_view boundary, std::string_view body, std::size_t limit, NextChunk next_chunk) {
    MultipartParser parser{std::string(boundary), limit, MultipartParser::Delivery::streamed};
    Outcome out;
    bool open = false;
    Part part;
    std::size_t largest = 0;
    auto drain = [&] {
        for (;;) {
            Status s = parser.next();
            if (s == Status::part_start) {
                check(!open);
                part = parser.take_part();
                check(part.content.empty());
                open = true;
            } else if (s == Status::content) {
                check(open && !parser.content().empty());
                check(parser.content().size() <= largest + 4 + boundary.size());
                part.content.append(parser.content());
            } else if (s == Status::part) {
                check(open);
                out.parts.push_back(std::move(part));
                part = Part{};
                open = false;
            } else {
                return s;
            }
        }
    };
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t n = std::min(next_chunk(), body.size() - at);
        largest = std::max(largest, n);
        parser.feed(body.substr(at, n));
        at += n;
        out.status = drain();
        if (out.status != Status::need_more) break;
    }
    if (out.status == Status::need_more) {
        parser.finish();
        out.status = drain();
    }
    check(parser.next() == out.status);
    return out;
}

bool same(const Outcome& a, const Outcome& b) {
    if (a.status != b.status || a.parts.size() != b.parts.size()) return false;
    for (std::size_t i = 0; i < a.parts.size(); ++i) {
        const Part& x = a.parts[i];
        const Part& y = b.parts[i];
        if (x.name != y.name || x.filename != y.filename || x.content_type != y.content_type || x.content != y.content)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view boundary = kBoundaries[data[0] % 4];
    std::uint32_t state = data[1] * 2654435761u + 1;
    const std::size_t limit = 1 + static_cast<std::size_t>(data[2]) * 16;
    const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);

    if (auto b = tarnwick::http::multipart_boundary(body)) check(!b->empty() && b->size() <= 70);

    Outcome chunked = run(boundary, body, limit, [&]() -> std::size_t {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 16) % 97;
    });
    Outcome whole = run(boundary, body, limit, [&] { return body.size(); });
    check(same(chunked, whole));
    Outcome streamed = run_streamed(boundary, body, limit, [&]() -> std::size_t {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 16) % 97;
    });
    check(same(streamed, whole));
    return 0;
}
