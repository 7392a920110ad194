// Attachments over the wire: upload (stored names, original names, size
// limit, parts cap, broken and abandoned bodies), serving stored files, and
// deletion.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include <thread>

#include "support/files.hpp"
#include "support/html_text.hpp"
#include "support/server_suite.hpp"
#include "support/sqlite_probe.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBoundary = "tw-b0undary-42";
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

struct Row {
    std::int64_t id;
    std::int64_t order_id;
    std::string filename;
    std::string original_name;
};

// One part; `filename_param` is the raw text between the quotes (escapes as
// the client writes them), nullopt for a part without a filename.
std::string part(const std::string& name, std::optional<std::string> filename_param, const std::string& content) {
    std::string p = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (filename_param) p += "; filename=\"" + *filename_param + "\"";
    p += "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    return p;
}

std::string closing() { return std::string("--") + kBoundary + "--\r\n"; }

const std::string kMultipart = std::string("multipart/form-data; boundary=") + kBoundary;

// The answer to an upload cut short by a limit: a page in the frame that
// names the limit and leads back to the order.
void expect_refusal_page(const HttpResponse& res, std::int64_t order, const std::string& limit_text) {
    EXPECT_EQ(res.status, 413);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    const std::string page = squash(res.body);
    EXPECT_TRUE(contains(page, "<nav>")) << "inside the page frame";
    EXPECT_TRUE(contains(page, "Sign out")) << page;
    EXPECT_TRUE(contains(page, limit_text)) << page;
    EXPECT_TRUE(contains(page, "<a href=\"/orders/" + std::to_string(order) + "\">Back to order #" +
                                   std::to_string(order) + "</a>"))
        << page;
}

}  // namespace

class Attachments : public SignedInSuite<Attachments> {
protected:
    static std::int64_t create_order() {
        server->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 1)");
        return std::stoll(server->query("SELECT max(id) FROM orders"));
    }

    static std::vector<Row> rows(std::int64_t order_id) {
        std::vector<Row> out;
        for (const auto& r : SqliteProbe(server->db_path())
                                 .rows("SELECT id, order_id, filename, original_name FROM attachments WHERE order_id = " +
                                       std::to_string(order_id) + " ORDER BY id")) {
            out.push_back({std::stoll(r[0]), std::stoll(r[1]), r[2], r[3]});
        }
        return out;
    }

    static std::set<std::string> stored_files() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(server->upload_dir())) {
            EXPECT_TRUE(e.is_regular_file()) << e.path();
            out.insert(e.path().filename().string());
        }
        return out;
    }

    static HttpResponse post_upload(HttpClient& c, const std::string& target, const std::string& body,
                                    const std::string& content_type = kMultipart) {
        std::map<std::string, std::string> headers;
        if (!content_type.empty()) headers["Content-Type"] = content_type;
        return c.request(boost::beast::http::verb::post, target, body, headers);
    }

    static std::string upload_one(std::int64_t order, const std::string& filename, const std::string& content) {
        auto before = rows(order).size();
        auto res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments",
                               part("file", filename, content) + closing());
        EXPECT_EQ(res.status, 303);
        auto after = rows(order);
        EXPECT_EQ(after.size(), before + 1);
        return after.empty() ? std::string() : after.back().filename;
    }
};

TEST_F(Attachments, UploadStoresEveryPartInOrderWithStoredNames) {
    struct Case {
        std::string param;     // as written inside the quotes
        std::string original;  // what must be kept
        std::string ext;       // expected suffix of the stored name ("" = bare UUID)
    };
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf", ".pdf"},
        {"Proof Final.PDF", "Proof Final.PDF", ".PDF"},
        {"x.PDF", "x.PDF", ".PDF"},
        {"Pr\xC3\xBC" "fbericht \xE2\x82\xAC.txt", "Pr\xC3\xBC" "fbericht \xE2\x82\xAC.txt", ".txt"},
        {"../x", "../x", ""},
        {"../../etc/cron.d/job.sh", "../../etc/cron.d/job.sh", ".sh"},
        {"say \\\"hi\\\".txt", "say \"hi\".txt", ".txt"},
        {"README", "README", ""},
        {"photo.", "photo.", ""},
        {".profile", ".profile", ""},
        {"a.tar.gz", "a.tar.gz", ".gz"},
        {"evil.php?x", "evil.php?x", ""},
        {"f.abcdefghijklmnopq", "f.abcdefghijklmnopq", ""},  // 17 letters
        {"f.abcdefghijklmnop", "f.abcdefghijklmnop", ".abcdefghijklmnop"},  // 16
        {"x.p%68p", "x.p%68p", ""},
        {"x.j\xC3\xA4g", "x.j\xC3\xA4g", ""},
    };
    auto order = create_order();
    std::string body;
    for (std::size_t i = 0; i < cases.size(); ++i) body += part("file", cases[i].param, "content " + std::to_string(i));
    body += closing();

    auto res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments", body);
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/orders/" + std::to_string(order));
    EXPECT_EQ(res.body, "");

    auto got = rows(order);
    ASSERT_EQ(got.size(), cases.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(got[i].original_name, c.original) << i;
        std::string ext_re;
        for (char ch : c.ext) ext_re += ch == '.' ? std::string("\\.") : std::string(1, ch);
        EXPECT_TRUE(std::regex_match(got[i].filename, std::regex(kUuid + ext_re))) << got[i].filename << " for " << c.param;
        EXPECT_EQ(read_file(server->upload_dir() / got[i].filename), "content " + std::to_string(i)) << c.param;
        names.insert(got[i].filename);
    }
    EXPECT_EQ(names.size(), cases.size()) << "stored names are unique";

    // Nothing landed anywhere but directly in the upload directory.
    for (const auto& name : names) EXPECT_TRUE(stored_files().count(name));
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(server->dir())) top.insert(e.path().filename().string());
    for (const auto& t : top) EXPECT_TRUE(t == "uploads" || t.rfind("tarnwick.db", 0) == 0) << t;
}

TEST_F(Attachments, PartsWithoutFilenameEmptyNameAndZeroBytes) {
    auto order = create_order();
    std::string body = part("note", std::nullopt, "plain text field") + part("file", std::string(""), "ignored") +
                       part("file", std::string("empty.txt"), "") + closing();
    auto res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments", body);
    EXPECT_EQ(res.status, 303);
    auto got = rows(order);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].original_name, "upload");
    EXPECT_TRUE(std::regex_match(got[0].filename, std::regex(kUuid)));
    EXPECT_EQ(read_file(server->upload_dir() / got[0].filename), "plain text field");
    EXPECT_EQ(got[1].original_name, "empty.txt");
    EXPECT_TRUE(fs::exists(server->upload_dir() / got[1].filename));
    EXPECT_EQ(fs::file_size(server->upload_dir() / got[1].filename), 0u);

    // A form with no file chosen, and a body with no part at all.
    for (const std::string& b : {part("file", std::string(""), "") + closing(), closing()}) {
        res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments", b);
        EXPECT_EQ(res.status, 303);
        EXPECT_EQ(rows(order).size(), 2u);
    }
}

TEST_F(Attachments, RefusalsComeInOrderAndWriteNothing) {
    auto order = create_order();
    auto files_before = stored_files();
    const std::string body = part("file", std::string("a.txt"), "data") + closing();
    const std::string bad_boundary = "Invalid `boundary` for `multipart/form-data` request";
    const std::string target = "/orders/" + std::to_string(order) + "/attachments";

    // Missing order: 404 empty, nothing written.
    auto res = post_upload(*admin, "/orders/987654/attachments", body);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "");

    for (const std::string& ct : std::vector<std::string>{"", "multipart/form-data", "multipart/form-data; boundary=", "text/plain",
                                 "application/x-www-form-urlencoded", "multipart/mixed; boundary=tw-b0undary-42",
                                 "multipart/form-data; boundary=" + std::string(71, 'b')}) {
        for (const std::string& t : {target, std::string("/orders/987654/attachments")}) {
            res = post_upload(*admin, t, body, ct);
            EXPECT_EQ(res.status, 400) << ct << " " << t;
            EXPECT_EQ(res.body, bad_boundary) << ct;
            EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
    // The path parameter is checked before the content type.
    res = post_upload(*admin, "/orders/abc/attachments", body, "text/plain");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "Invalid URL: Cannot parse `abc` to a `i64`");
    res = post_upload(*admin, "/orders/99999999999999999999/attachments", body);
    EXPECT_EQ(res.status, 400);

    // Not signed in: the guard answers and nothing is stored.
    auto anon = server->client();
    res = post_upload(anon, target, body);
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");

    EXPECT_TRUE(rows(order).empty());
    EXPECT_TRUE(rows(987654).empty());
    EXPECT_EQ(stored_files(), files_before);
}

TEST_F(Attachments, BrokenBodiesKeepCompletePartsAndRedirect) {
    struct Case {
        std::string what;
        std::string body;
        std::size_t stored;
    };
    const std::string two = part("file", std::string("one.txt"), "1") + part("file", std::string("two.txt"), "2");
    const std::vector<Case> cases = {
        {"truncated inside a part", two + "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"f\"; "
                                                              "filename=\"three.txt\"\r\n\r\nhalf",
         2},
        {"truncated inside part headers", two + "--" + kBoundary + "\r\nContent-Disp", 2},
        {"ends after the content of a part", two, 1},  // the last part never ended
        {"part without Content-Disposition",
         two + "--" + kBoundary + "\r\nContent-Type: text/plain\r\n\r\nx\r\n" + closing(), 2},
        {"garbage", "this is not multipart at all", 0},
        {"other boundary", "--other\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--other--\r\n", 0},
        {"empty body", "", 0},
    };
    for (const auto& c : cases) {
        auto order = create_order();
        auto res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments", c.body);
        EXPECT_EQ(res.status, 303) << c.what;
        EXPECT_EQ(res.header("Location"), "/orders/" + std::to_string(order)) << c.what;
        auto got = rows(order);
        EXPECT_EQ(got.size(), c.stored) << c.what;
        for (const auto& r : got) EXPECT_TRUE(fs::exists(server->upload_dir() / r.filename)) << c.what;
    }
}

TEST_F(Attachments, BodyLimitIsTwoMebibytesOverTheWholeBody) {
    const std::string head = part("file", std::string("small.txt"), "small");
    const std::string tail = "\r\n" + closing();
    auto padded = [&](std::size_t total) {
        // small part, then one part whose content fills the body to `total` bytes
        std::string open = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
        return head + open + std::string(total - head.size() - open.size() - tail.size(), 'x') + tail;
    };
    const std::size_t limit = 2097152;

    auto order = create_order();
    auto res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments", padded(limit));
    EXPECT_EQ(res.status, 303) << "a body of exactly the limit is accepted";
    auto got = rows(order);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].original_name, "big.bin");

    // The first byte over the limit is content of the big part, or far beyond.
    for (std::size_t size : {limit + tail.size() + 1, limit + 600000}) {
        order = create_order();
        auto files_before = stored_files();
        res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments", padded(size));
        SCOPED_TRACE(size);
        expect_refusal_page(res, order, "at most 2 MB in total");
        got = rows(order);
        ASSERT_EQ(got.size(), 1u) << "the part before the limit stays, the crossing one is dropped";
        EXPECT_EQ(got[0].original_name, "small.txt");
        EXPECT_EQ(read_file(server->upload_dir() / got[0].filename), "small");
        EXPECT_EQ(stored_files().size(), files_before.size() + 1);
    }
}

TEST_F(Attachments, ServeSendsStoredFilesWithTheirTypes) {
    struct Case {
        std::string ext;
        std::string type;
    };
    const std::vector<Case> cases = {
        {".pdf", "application/pdf"},
        {".PDF", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".html", "text/html"},
        {".HTML", "text/html"},
        {".zip", "application/zip"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"", "application/octet-stream"},
        {".unknownext", "application/octet-stream"},
    };
    // Files written straight into the directory: no row is needed to serve them.
    int n = 0;
    for (const auto& c : cases) {
        char uuid[64];
        std::snprintf(uuid, sizeof uuid, "0a1b2c3d-0000-4000-8000-%012d", n++);
        std::string name = uuid + c.ext;
        std::string content = "<html><script>alert(1)</script>" + name;
        write_file(server->upload_dir() / name, content);

        auto res = admin->get("/uploads/" + name);
        EXPECT_EQ(res.status, 200) << name;
        EXPECT_EQ(res.body, content) << name;
        EXPECT_EQ(res.header("Content-Type"), c.type) << name;
        EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff") << name;
        if (c.type == "application/pdf") {
            EXPECT_FALSE(res.has_header("Content-Security-Policy")) << name;
        } else {
            EXPECT_EQ(res.header("Content-Security-Policy"), "sandbox") << name;
        }
        for (const char* h : {"Cache-Control", "ETag", "Last-Modified", "Content-Disposition"}) {
            EXPECT_FALSE(res.has_header(h)) << name << " " << h;
        }
        auto head = admin->head("/uploads/" + name);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("Content-Length"), std::to_string(content.size()));
        EXPECT_EQ(head.body, "");
    }

    // An uploaded file round-trips byte for byte, binary included.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    binary += "\r\n--tw-b0undary-41";  // nearly a delimiter
    auto order = create_order();
    auto stored = upload_one(order, "bytes.bin", binary);
    auto res = admin->get("/uploads/" + stored);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, binary);
}

TEST_F(Attachments, ServeRefusesEverythingButStoredNames) {
    write_file(server->dir() / "secret.txt", "outside");
    write_file(server->upload_dir() / ".env", "ADMIN_PASSWORD=x");
    write_file(server->upload_dir() / "notes.txt", "not a stored name");
    const std::string uuid = "0a1b2c3d-1111-4000-8000-000000000001";
    write_file(server->upload_dir() / (uuid + ".txt"), "stored");
    fs::create_directory(server->upload_dir() / (uuid + ".dir"));

    struct Case {
        std::string path;
        int status;
        std::string body = "";
    };
    const std::vector<Case> cases = {
        {"a..b", 400},
        {"..", 400},
        {"%2E%2E", 400},
        {"x%2Fy", 400},
        {"..%2Fsecret.txt", 400},
        {"%2Fetc%2Fpasswd", 400},
        {uuid + ".txt%2F", 400},
        {"tarnwick.db", 404},
        {".env", 404},
        {"notes.txt", 404},
        {".", 404},
        {"%2E", 404},
        {"0A1B2C3D-1111-4000-8000-000000000001.txt", 404},
        {uuid + ".tar.txt", 404},
        {uuid + "x.txt", 404},
        {uuid.substr(1) + ".txt", 404},
        {uuid + ".txt%00", 404},
        {uuid + ".txt%00.png", 404},
        {uuid + ".dir", 404},
        {"0a1b2c3d-1111-4000-8000-00000000ffff.txt", 404},
        {"%FF", 400, "Invalid URL: Invalid UTF-8 in `filename`"},
    };
    for (const auto& c : cases) {
        auto res = admin->get("/uploads/" + c.path);
        EXPECT_EQ(res.status, c.status) << c.path;
        EXPECT_EQ(res.body, c.body) << c.path;
    }
    // Percent-encoding of an ordinary character still names the file.
    auto res = admin->get("/uploads/0a1b2c3d-1111-4000-8000-00000000000%31.txt");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "stored");

    // Not signed in: the guard answers, the file is not sent.
    auto anon = server->client();
    res = anon.get("/uploads/" + uuid + ".txt");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    EXPECT_EQ(res.body, "");
    fs::remove(server->upload_dir() / (uuid + ".dir"));
}

TEST_F(Attachments, DeleteRemovesFileAndRowAndAlwaysRedirects) {
    auto order = create_order();
    auto other = create_order();
    auto name = upload_one(order, "a.txt", "A");
    auto second = upload_one(order, "b.txt", "B");
    auto third = upload_one(order, "c.txt", "C");
    auto id_of = [&](const std::string& filename) {
        for (const auto& r : rows(order)) {
            if (r.filename == filename) return r.id;
        }
        return std::int64_t{-1};
    };
    auto del = [&](std::int64_t order_id, std::int64_t aid) {
        return admin->post_form("/orders/" + std::to_string(order_id) + "/attachments/" + std::to_string(aid) +
                                   "/delete",
                               "");
    };

    // Plain deletion: file and row go, the address answers 404.
    auto res = del(order, id_of(name));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/orders/" + std::to_string(order));
    EXPECT_FALSE(fs::exists(server->upload_dir() / name));
    EXPECT_EQ(rows(order).size(), 2u);
    EXPECT_EQ(admin->get("/uploads/" + name).status, 404);

    // Another order's id in the path: deleted all the same, redirect to the path's order.
    res = del(other, id_of(second));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/orders/" + std::to_string(other));
    EXPECT_FALSE(fs::exists(server->upload_dir() / second));
    EXPECT_EQ(rows(order).size(), 1u);

    // File already removed by hand: the row is deleted anyway.
    fs::remove(server->upload_dir() / third);
    res = del(order, id_of(third));
    EXPECT_EQ(res.status, 303);
    EXPECT_TRUE(rows(order).empty());

    // Missing attachment: nothing changes, same redirect.
    auto keep = upload_one(other, "keep.txt", "K");
    auto files = stored_files();
    res = del(123456, 99999999);
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/orders/123456");
    EXPECT_EQ(rows(other).size(), 1u);
    EXPECT_EQ(stored_files(), files);

    // A row whose name was edited to point elsewhere never removes anything
    // outside the directory, nor the directory itself; the row still goes.
    write_file(server->dir() / "victim.txt", "keep me");
    for (const std::string& bad :
         std::vector<std::string>{"../victim.txt", (server->dir() / "victim.txt").string(), ".", ""}) {
        server->exec("INSERT INTO attachments (order_id, filename, original_name, uploaded_by) VALUES (" +
                     std::to_string(order) + ", '" + bad + "', 'x', 1)");
        res = del(order, std::stoll(server->query("SELECT max(id) FROM attachments")));
        EXPECT_EQ(res.status, 303) << bad;
        EXPECT_TRUE(rows(order).empty()) << bad;
    }
    EXPECT_EQ(read_file(server->dir() / "victim.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(server->upload_dir()));
    fs::remove(server->dir() / "victim.txt");

    // Unparsable ids, and no signed-in user.
    res = admin->post_form("/orders/" + std::to_string(other) + "/attachments/x/delete", "");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "Invalid URL: Cannot parse value at index 1 with value `x` to a `i64`");
    auto anon = server->client();
    res = anon.post_form("/orders/" + std::to_string(other) + "/attachments/" + std::to_string(rows(other)[0].id) +
                             "/delete",
                         "");
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(res.header("Location"), "/login");
    EXPECT_TRUE(fs::exists(server->upload_dir() / keep));
    EXPECT_EQ(rows(other).size(), 1u);
}

TEST_F(Attachments, PartsOverTheCapEndTheRequest) {
    auto body_of = [](std::size_t parts) {
        std::string body;
        for (std::size_t i = 0; i < parts; ++i) body += part("file", "f" + std::to_string(i) + ".txt", std::to_string(i));
        return body + closing();
    };
    // Up to the cap, every part is a file; blank file inputs count as parts.
    auto order = create_order();
    auto res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments",
                           part("file", std::string(""), "") + body_of(49));
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(rows(order).size(), 49u);

    // The part over the cap ends the request; the ones before it stay.
    order = create_order();
    auto files_before = stored_files().size();
    res = post_upload(*admin, "/orders/" + std::to_string(order) + "/attachments", body_of(51));
    expect_refusal_page(res, order, "at most 50 files");
    auto got = rows(order);
    ASSERT_EQ(got.size(), 50u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].original_name, "f" + std::to_string(i) + ".txt");
        EXPECT_EQ(read_file(server->upload_dir() / got[i].filename), std::to_string(i));
    }
    EXPECT_EQ(stored_files().size(), files_before + 50);
}

TEST_F(Attachments, AbandonedUploadLeavesNoTemporaryFile) {
    auto temporary = [] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(server->upload_dir())) {
            if (e.path().filename().string().starts_with(".tmp-")) ++n;
        }
        return n;
    };
    auto order = create_order();
    auto files_before = stored_files().size();
    const std::string body_start = part("file", std::string("whole.txt"), "complete") + "--" + kBoundary +
                                   "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"half.bin\"\r\n\r\n" +
                                   std::string(400000, 'x');
    {
        RawConnection c(server->port());
        ASSERT_TRUE(c.send("POST /orders/" + std::to_string(order) +
                           "/attachments HTTP/1.1\r\nHost: t\r\nCookie: id=" + *admin->cookie +
                           "\r\nContent-Type: " + kMultipart + "\r\nContent-Length: 1500000\r\n\r\n" + body_start));
        // The second part is on its way to the disk when the client goes.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (temporary() == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(temporary(), 1u) << "the part is written under a temporary name";
    }
    // The complete part is kept, the incomplete one leaves nothing.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((temporary() != 0 || rows(order).empty()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(temporary(), 0u);
    auto got = rows(order);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].original_name, "whole.txt");
    EXPECT_EQ(stored_files().size(), files_before + 1);

    // A temporary name is never served, whatever it holds.
    const std::string temp = ".tmp-0a1b2c3d-2222-4000-8000-000000000001";
    write_file(server->upload_dir() / temp, "half");
    EXPECT_EQ(admin->get("/uploads/" + temp).status, 404);
    fs::remove(server->upload_dir() / temp);
}

TEST_F(Attachments, OrderIndexIsMadeAtStartOutsideTheLedger) {
    EXPECT_EQ(server->query("SELECT count(*) FROM pragma_index_list('attachments') "
                            "WHERE name = 'attachments_order_id_idx'"),
              "1");
    EXPECT_EQ(server->query("SELECT group_concat(name) FROM pragma_index_info('attachments_order_id_idx')"),
              "order_id");
    EXPECT_EQ(server->query("SELECT group_concat(version) FROM _schema_migrations"), "1,2,3");
    EXPECT_EQ(server->query("SELECT count(*) FROM _schema_migrations WHERE description LIKE '%index%'"), "0");
}

// A lower limit set by the operator: the form says it, the refusal names it.
class SmallUploads : public SignedInSuite<SmallUploads> {
public:
    static void adjust_config(tarnwick::app::Config& config) {
        config.max_upload_bytes = 100 * 1024;
        config.max_upload_parts = 3;
    }
};

TEST_F(SmallUploads, TheSettingsAreTheLimits) {
    server->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 1)");
    const std::int64_t order = std::stoll(server->query("SELECT max(id) FROM orders"));
    const std::string target = "/orders/" + std::to_string(order) + "/attachments";
    std::map<std::string, std::string> headers{{"Content-Type", kMultipart}};

    const std::string page = squash(admin->get("/orders/" + std::to_string(order)).body);
    EXPECT_TRUE(contains(page, "<span>Add files <small>(max 100 KB in total)</small> ")) << page;
    EXPECT_TRUE(contains(page, "<input type=\"file\" name=\"file\" multiple accept=\"image/*,application/pdf,*/*\" "
                               "style=\"margin:0\">"))
        << page;

    auto res = admin->request(boost::beast::http::verb::post, target,
                              part("file", std::string("a.bin"), std::string(50000, 'a')) +
                                  part("file", std::string("b.bin"), std::string(60000, 'b')) + closing(),
                              headers);
    expect_refusal_page(res, order, "at most 100 KB in total");
    EXPECT_EQ(server->query("SELECT group_concat(original_name) FROM attachments WHERE order_id = " +
                            std::to_string(order)),
              "a.bin");

    std::string four;
    for (int i = 0; i < 4; ++i) four += part("file", "n" + std::to_string(i), "x");
    res = admin->request(boost::beast::http::verb::post, target, four + closing(), headers);
    expect_refusal_page(res, order, "at most 3 files");
    EXPECT_EQ(server->query("SELECT count(*) FROM attachments WHERE order_id = " + std::to_string(order)), "4");

    // The form limit stays where it was.
    res = server->client().post_form("/login", "email=" + std::string(1000000, 'a') + "&password=x");
    EXPECT_EQ(res.status, 200) << "a wrong sign-in, not a body over the limit";
}
