// The request line and header as the server parses them, then the router's
// path handling: matching, parameter decoding and the typed reads.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/form.hpp"
#include "http/path.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "util/text.hpp"

namespace {

using namespace tarnwick::http;

class NoBody final : public BodyReader {
public:
    boost::asio::awaitable<std::size_t> read_some(char*, std::size_t) override { co_return 0; }
    bool done() const override { return true; }
    std::optional<std::uint64_t> content_length() const override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bhttp = boost::beast::http;
    bhttp::request_parser<bhttp::empty_body> parser;
    parser.header_limit(16 * 1024);
    parser.eager(false);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done()) return 0;
    auto& msg = parser.get();
    NoBody body;
    BodyBudget budget(0);  // no body is read
    Request req(msg.method(), msg.target(), msg, body, budget);
    // Split the path like the router does and read every segment both ways.
    std::string_view path = req.path();
    std::size_t start = 0;
    std::vector<PathParam> params;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        params.push_back({"id", tarnwick::util::percent_decode(seg)});
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (const auto& p : params) {
        req.params() = {p};
        try {
            (void)path_i64(req, "id");
        } catch (const Rejection&) {
        }
        try {
            (void)path_text(req, "id");
        } catch (const Rejection&) {
        }
    }
    if (params.size() >= 2) {
        req.params() = {params[0], params[1]};
        try {
            (void)path_i64_pair(req);
        } catch (const Rejection&) {
        }
    }
    if (req.query()) {
        static constexpr FieldSpec kQuery[] = {{"status", false}};
        try {
            (void)decode_fields(*req.query(), kQuery, FormSource::query);
        } catch (const Rejection&) {
        }
    }
    return 0;
}
