// QR codes as inline SVG: the drawing holds exactly the symbol's modules,
// and what a scanner reads back from it is the text that went in.
#include "templates/qr.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/html_text.hpp"

namespace tarnwick::templates {
namespace {

using testing::contains;

// Random bytes of the given length, the same on every run.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(byte(gen));
    return out;
}

// Reads the markup of a drawing from left to right.
class Cursor {
public:
    explicit Cursor(std::string_view text) : rest_(text) {}
    // Skips `literal` when the text goes on with it.
    bool take(std::string_view literal) {
        if (!rest_.starts_with(literal)) return false;
        rest_.remove_prefix(literal.size());
        return true;
    }
    // A decimal number, or -1 when there is none.
    int number() {
        int value = -1;
        while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9') {
            value = (value < 0 ? 0 : value * 10) + (rest_.front() - '0');
            rest_.remove_prefix(1);
        }
        return value;
    }
    // Skips to just after the next `literal`.
    bool skip_past(std::string_view literal) {
        const auto at = rest_.find(literal);
        if (at == std::string_view::npos) return false;
        rest_.remove_prefix(at + literal.size());
        return true;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// The modules the SVG paints dark, read back from its markup, with the
// side of its viewBox; a failure when the markup is anything but the square,
// its white ground and one path of runs "Mx yhNv1h-Nz".
struct Drawn {
    int side = 0;
    std::vector<std::vector<bool>> dark;
};
Drawn read_drawing(std::string_view svg) {
    Cursor in(svg);
    Drawn drawn;
    const auto fail = [&](const char* what) {
        ADD_FAILURE() << what << " at: " << in.rest().substr(0, 80);
        return Drawn{};
    };
    if (!in.take(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )")) return fail("no viewBox");
    drawn.side = in.number();
    if (!in.take(" ") || in.number() != drawn.side || drawn.side <= 0) return fail("not a square viewBox");
    const std::string ground =
        R"(<rect width=")" + std::to_string(drawn.side) + R"(" height=")" + std::to_string(drawn.side) + R"(" fill="#fff"/>)";
    if (!in.skip_past("</title>") || !in.take(ground)) return fail("no white ground over the whole viewBox");
    if (!in.take(R"(<path fill="#000" d=")")) return fail("no path");
    drawn.dark.assign(drawn.side, std::vector<bool>(drawn.side, false));
    while (in.take("M")) {
        const int x = in.number();
        const bool space = in.take(" ");
        const int y = in.number();
        const bool h = in.take("h");
        const int n = in.number();
        const bool back = in.take("v1h-");
        const int m = in.number();
        if (!space || !h || !back || !in.take("z") || x < 0 || y < 0 || n <= 0 || m != n) return fail("not a run");
        if (y >= drawn.side || x + n > drawn.side) return fail("a run outside the viewBox");
        for (int i = x; i < x + n; ++i) {
            if (drawn.dark[y][i]) return fail("runs that overlap");
            drawn.dark[y][i] = true;
        }
    }
    if (!in.take(R"("/></svg>)") || !in.rest().empty()) return fail("stray markup after the runs");
    return drawn;
}

TEST(QrSvg, TheDrawingIsExactlyTheSymbolInsideItsQuietZone) {
    std::vector<std::string> texts = {"a", "https://repairs.example.com/s/q3Z-8_xYk2LmN0pQrS4tUv",
                                      std::string("nul\0inside", 10), std::string(kQrMaxBytes, 'z')};
    std::mt19937 gen(22);
    std::uniform_int_distribution<std::size_t> length(1, kQrMaxBytes);
    for (unsigned seed = 0; seed < 12; ++seed) texts.push_back(random_bytes(length(gen), seed));

    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::Message() << text.size() << " bytes");
        const auto modules = qr_modules(text);
        const auto svg = qr_svg(text, "QR code", "30mm");
        ASSERT_TRUE(modules && svg);
        EXPECT_EQ((modules->width - 17) % 4, 0) << "a symbol is 21, 25, ... 177 modules wide";
        const Drawn drawn = read_drawing(svg->str());
        ASSERT_EQ(drawn.side, modules->width + 2 * kQrQuietZone);
        for (int y = 0; y < drawn.side; ++y) {
            for (int x = 0; x < drawn.side; ++x) {
                const int mx = x - kQrQuietZone, my = y - kQrQuietZone;
                const bool inside = mx >= 0 && my >= 0 && mx < modules->width && my < modules->width;
                ASSERT_EQ(drawn.dark[y][x], inside && modules->at(mx, my)) << "module " << mx << "," << my;
            }
        }
    }
}

TEST(QrSvg, RefusesWhatNoSymbolHolds) {
    EXPECT_FALSE(qr_svg("", "QR code", ""));
    EXPECT_FALSE(qr_svg(std::string(kQrMaxBytes + 1, 'z'), "QR code", ""));
    EXPECT_FALSE(qr_modules(std::string(100000, '7')));
    const auto largest = qr_modules(std::string(kQrMaxBytes, '\xFF'));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->width, 177);  // version 40
    const auto link = qr_modules("https://repairs.example.com/s/q3Z-8_xYk2LmN0pQrS4tUv");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->width, 33) << "a status link fits version 4";
}

TEST(QrSvg, LabelAndSizeAreTheCallersAndEscaped) {
    const auto svg = qr_svg("x", R"(Link for "order" <12> & 'more')", R"(30mm" onload="x)");
    ASSERT_TRUE(svg);
    const std::string label = "Link for &quot;order&quot; &lt;12&gt; &amp; &#x27;more&#x27;";
    EXPECT_TRUE(contains(svg->str(), R"( role="img" aria-label=")" + label + R"(")"));
    EXPECT_TRUE(contains(svg->str(), "<title>" + label + "</title>"));
    EXPECT_TRUE(contains(svg->str(), R"( width="30mm&quot; onload=&quot;x" height="30mm&quot; onload=&quot;x")"));
    EXPECT_TRUE(contains(svg->str(), R"(shape-rendering="crispEdges")"));

    const auto unsized = qr_svg("x", "QR code", "");
    ASSERT_TRUE(unsized);
    const std::string start_tag = unsized->str().substr(0, unsized->str().find('>'));
    EXPECT_FALSE(contains(start_tag, "width=")) << start_tag;
    EXPECT_FALSE(contains(start_tag, "height=")) << start_tag;
}

// Renders the SVG as a PNG and reads it with a barcode scanner.
class QrScan : public ::testing::Test {
protected:
    void SetUp() override {
        rsvg_ = testing::find_tool("rsvg-convert");
        zbar_ = testing::find_tool("zbarimg");
        if (!rsvg_ || !zbar_) {
            GTEST_SKIP() << "rsvg-convert or zbarimg is not installed (scripts/install-deps.sh --test installs "
                            "librsvg2-bin and zbar-tools)";
        }
    }

    // What the scanner reads from the drawing of `text`, byte for byte.
    std::string scan(const std::string& text) {
        const auto svg = qr_svg(text, "QR code", "");
        if (!svg) return "<no symbol>";
        testing::write_file(dir_ / "qr.svg", svg->str());
        const auto modules = qr_modules(text);
        // Four pixels a module: whole pixels, so no module is blurred into two.
        const std::string pixels = std::to_string((modules->width + 2 * kQrQuietZone) * 4);
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string()};
        const auto png = testing::run_program(*rsvg_, {"-w", pixels, "-h", pixels, "-o", "qr.png", "qr.svg"}, dir_, env);
        if (png.status != 0) return "<rsvg-convert failed: " + png.err + ">";
        // Binary output: the bytes as encoded, not re-read in a guessed charset.
        const auto read = testing::run_program(*zbar_, {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", "-Sbinary", "qr.png"},
                                               dir_, env);
        if (read.status != 0) return "<zbarimg found nothing: " + read.err + ">";
        return read.out;
    }

    testing::TempDir dir_;
    std::optional<std::filesystem::path> rsvg_, zbar_;
};

TEST_F(QrScan, ReadsBackWhatWasEncoded) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    std::string long_ascii(900, ' ');
    for (auto& c : long_ascii) c = static_cast<char>(printable(gen));
    const std::string texts[] = {
        "https://repairs.example.com/s/q3Z-8_xYk2LmN0pQrS4tUv",
        "https://tarnwick.example.org:8443/s/AAAAAAAAAAAAAAAAAAAAAA?x=1&y=2#top",
        "\xD0\x97\xD0\xB0\xD0\xBA\xD0\xB0\xD0\xB7 42 \xE2\x80\x94 \xE4\xBF\xAE\xE7\x90\x86 \xF0\x9F\x98\x80 "
        "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF",
        "Tom & Jerry #1 <ok> \"quoted\" 100%\nsecond line",
        "0123456789",
        long_ascii,
        random_bytes(kQrMaxBytes, 40),
    };
    for (const auto& text : texts) EXPECT_EQ(scan(text), text) << text.size() << " bytes";
}

}  // namespace
}  // namespace tarnwick::templates
