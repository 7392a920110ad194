#include "models/order.hpp"

#include <string>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "models/status.hpp"
#include "util/text.hpp"

#include <sqlite3.h>

namespace tarnwick::models::order {

namespace {

// Every statement that reads whole orders selects the record's ten columns in
// its field order.
constexpr std::string_view kSelectOrders =
    "SELECT id, customer_name, customer_phone, customer_email, job_description, due_date, status, "
    "created_by, created_at, updated_at FROM orders";
const std::string kFindById = std::string(kSelectOrders) + " WHERE id = ?";
// The list's order: open work first (new, then in progress), each by due
// date with the undated last, then newest first.
constexpr std::string_view kListOrder =
    "CASE status WHEN 'new' THEN 0 WHEN 'wip' THEN 1 ELSE 2 END, due_date ASC NULLS LAST, created_at DESC";
// The open view's order: its work by due date alone, whatever its status.
constexpr std::string_view kOpenOrder = "due_date ASC NULLS LAST, created_at DESC";
// The columns a search text is looked for in.
constexpr std::string_view kSearchedColumns[] = {"customer_name", "customer_phone", "customer_email",
                                                 "job_description"};
constexpr const char* kCreate =
    "INSERT INTO orders (customer_name, customer_phone, customer_email, job_description, due_date, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdate =
    "UPDATE orders SET customer_name = ?, customer_phone = ?, customer_email = ?, job_description = ?, "
    "due_date = ?, status = ? WHERE id = ?";
constexpr const char* kDelete = "DELETE FROM orders WHERE id = ?";
constexpr const char* kCreateWithStatus =
    "INSERT INTO orders (customer_name, customer_phone, customer_email, job_description, due_date, status, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdateStatus = "UPDATE orders SET status = ? WHERE id = ? RETURNING id";
constexpr const char* kRecordCounts =
    "SELECT (SELECT COUNT(*) FROM users) AS users, (SELECT COUNT(*) FROM orders) AS orders, "
    "(SELECT COUNT(*) FROM attachments) AS attachments";

constexpr const char* kListAttachments =
    "SELECT id, order_id, filename, original_name, uploaded_by, uploaded_at "
    "FROM attachments WHERE order_id = ? ORDER BY uploaded_at";
constexpr const char* kFindAttachment =
    "SELECT id, order_id, filename, original_name, uploaded_by, uploaded_at "
    "FROM attachments WHERE id = ?";
constexpr const char* kCreateAttachment =
    "INSERT INTO attachments (order_id, filename, original_name, uploaded_by) "
    "VALUES (?, ?, ?, ?)";
constexpr const char* kDeleteAttachment = "DELETE FROM attachments WHERE id = ?";
constexpr const char* kAttachmentsByOrder =
    "CREATE INDEX IF NOT EXISTS attachments_order_id_idx ON attachments (order_id)";
constexpr const char* kStoredFiles = "SELECT id, order_id, filename FROM attachments ORDER BY id";

Order read_order(const db::Statement& st) {
    Order o;
    o.id = st.int64("id");
    o.customer_name = st.text("customer_name");
    o.customer_phone = st.optional_text("customer_phone");
    o.customer_email = st.optional_text("customer_email");
    o.job_description = st.text("job_description");
    o.due_date = st.optional_date("due_date");
    o.status = st.text("status");
    o.created_by = st.int64("created_by");
    o.created_at = st.datetime("created_at");
    o.updated_at = st.datetime("updated_at");
    return o;
}

void sql_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (text == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    try {
        // One buffer per thread: the search calls this four times per row.
        thread_local std::string folded;
        folded.clear();
        util::fold_case_into(folded, std::string_view(text, size));
        sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    }
}

Attachment read_attachment(const db::Statement& st) {
    return Attachment{st.int64("id"),          st.int64("order_id"),    st.text("filename"),
                      st.text("original_name"), st.int64("uploaded_by"), st.datetime("uploaded_at")};
}

void insert_attachment(db::Connection& conn, std::int64_t order_id, const std::string& filename,
                       const std::string& original_name, std::int64_t uploaded_by) {
    auto st = conn.prepare(kCreateAttachment);
    st->bind(1, order_id).bind(2, filename).bind(3, original_name).bind(4, uploaded_by);
    st->execute();
}

}  // namespace

const db::ScalarFunction kFoldFunction{"fold", 1, sql_fold};

ListStatement list_statement(const OrderFilter& filter) {
    ListStatement st;
    auto param = [&st](std::string_view value) {
        st.params.push_back(value);
        return "?" + std::to_string(st.params.size());
    };
    std::vector<std::string> conditions;
    if (filter.status) conditions.push_back("status = " + param(*filter.status));
    if (filter.open) {
        std::string in;
        for (std::string_view status : kOpenStatuses) in += (in.empty() ? "" : ", ") + param(status);
        conditions.push_back("status IN (" + in + ")");
    }
    if (filter.text) {
        // instr() rather than LIKE: no character of the text is a wildcard,
        // so nothing needs escaping.
        const std::string text = param(*filter.text);
        std::string any;
        for (std::string_view column : kSearchedColumns) {
            if (!any.empty()) any += " OR ";
            any += "instr(fold(" + std::string(column) + "), fold(" + text + ")) > 0";
        }
        conditions.push_back("(" + any + ")");
    }
    st.sql = kSelectOrders;
    for (std::size_t i = 0; i < conditions.size(); ++i) st.sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    st.sql += " ORDER BY ";
    st.sql += filter.open ? kOpenOrder : kListOrder;
    return st;
}

asio::awaitable<std::vector<Order>> list(db::Pool& db, const OrderFilter& filter) {
    // At most one statement text per combination of filter fields, so the
    // connection's statement cache stays small whatever the values.
    const ListStatement statement = list_statement(filter);
    auto work = [&statement](db::Connection& conn) {
        std::vector<Order> orders;
        auto st = conn.prepare(statement.sql.c_str());
        for (std::size_t i = 0; i < statement.params.size(); ++i) st->bind(static_cast<int>(i + 1), statement.params[i]);
        while (st->step()) orders.push_back(read_order(*st));
        return orders;
    };
    // A search folds four columns of every row: more CPU than an I/O thread
    // should spend on one request, so it always takes the pool's threads.
    if (filter.text) co_return co_await db.run(work);
    co_return co_await db.read(work);
}

asio::awaitable<std::optional<Order>> find_by_id(db::Pool& db, std::int64_t id) {
    auto work = [id](db::Connection& conn) -> std::optional<Order> {
        auto st = conn.prepare(kFindById.c_str());
        st->bind(1, id);
        if (!st->step()) return std::nullopt;
        return read_order(*st);
    };
    co_return co_await db.read(work);
}

asio::awaitable<std::int64_t> create(db::Pool& db, const OrderFields& fields, std::int64_t created_by) {
    auto work = [&](db::Connection& conn) {
        auto st = conn.prepare(kCreate);
        st->bind(1, fields.customer_name)
            .bind(2, fields.customer_phone)
            .bind(3, fields.customer_email)
            .bind(4, fields.job_description)
            .bind(5, fields.due_date)
            .bind(6, created_by);
        st->execute();
        return conn.last_insert_rowid();
    };
    co_return co_await db.run(work);
}

asio::awaitable<std::int64_t> create_with_status(db::Pool& db, const OrderFields& fields, std::string status,
                                                 std::int64_t created_by) {
    auto work = [&](db::Connection& conn) {
        auto st = conn.prepare(kCreateWithStatus);
        st->bind(1, fields.customer_name)
            .bind(2, fields.customer_phone)
            .bind(3, fields.customer_email)
            .bind(4, fields.job_description)
            .bind(5, fields.due_date)
            .bind(6, status)
            .bind(7, created_by);
        st->execute();
        return conn.last_insert_rowid();
    };
    co_return co_await db.run(work);
}

asio::awaitable<void> update(db::Pool& db, std::int64_t id, const OrderFields& fields, std::string status) {
    auto work = [&](db::Connection& conn) {
        auto st = conn.prepare(kUpdate);
        st->bind(1, fields.customer_name)
            .bind(2, fields.customer_phone)
            .bind(3, fields.customer_email)
            .bind(4, fields.job_description)
            .bind(5, fields.due_date)
            .bind(6, status)
            .bind(7, id);
        st->execute();
    };
    co_await db.run(work);
}

asio::awaitable<void> delete_(db::Pool& db, std::int64_t id) {
    auto work = [id](db::Connection& conn) {
        auto st = conn.prepare(kDelete);
        st->bind(1, id);
        st->execute();
    };
    co_await db.run(work);
}

asio::awaitable<bool> update_status(db::Pool& db, std::int64_t id, std::string status) {
    auto work = [&](db::Connection& conn) {
        auto st = conn.prepare(kUpdateStatus);
        st->bind(1, status).bind(2, id);
        const bool found = st->step();
        while (st->step()) {
        }
        return found;
    };
    co_return co_await db.run(work);
}

asio::awaitable<std::vector<Attachment>> list_attachments(db::Pool& db, std::int64_t order_id) {
    auto work = [order_id](db::Connection& conn) {
        std::vector<Attachment> list;
        auto st = conn.prepare(kListAttachments);
        st->bind(1, order_id);
        while (st->step()) list.push_back(read_attachment(*st));
        return list;
    };
    co_return co_await db.read(work);
}

asio::awaitable<std::optional<Attachment>> find_attachment(db::Pool& db, std::int64_t id) {
    auto work = [id](db::Connection& conn) -> std::optional<Attachment> {
        auto st = conn.prepare(kFindAttachment);
        st->bind(1, id);
        if (!st->step()) return std::nullopt;
        return read_attachment(*st);
    };
    co_return co_await db.read(work);
}

asio::awaitable<void> create_attachment(db::Pool& db, std::int64_t order_id, std::string filename,
                                        std::string original_name, std::int64_t uploaded_by) {
    auto work = [&](db::Connection& conn) { insert_attachment(conn, order_id, filename, original_name, uploaded_by); };
    co_await db.run(work);
}

asio::awaitable<void> delete_attachment(db::Pool& db, std::int64_t id) {
    auto work = [id](db::Connection& conn) {
        auto st = conn.prepare(kDeleteAttachment);
        st->bind(1, id);
        st->execute();
    };
    co_await db.run(work);
}

asio::awaitable<std::vector<bool>> create_attachments(db::Pool& db, std::int64_t order_id,
                                                      const std::vector<NewAttachment>& rows,
                                                      std::int64_t uploaded_by) {
    auto work = [&](db::Connection& conn) {
        auto insert_rows = [&] {
            std::vector<bool> stored(rows.size(), false);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                conn.exec("SAVEPOINT attachment_row");
                try {
                    insert_attachment(conn, order_id, rows[i].filename, rows[i].original_name, uploaded_by);
                    stored[i] = true;
                } catch (const db::DbError&) {
                    conn.exec("ROLLBACK TO attachment_row");
                }
                conn.exec("RELEASE attachment_row");
            }
            return stored;
        };
        // The write lock first (waiting the busy timeout): a database locked
        // for longer fails the whole transaction instead of dropping the
        // rows one by one as if each had failed.
        return db::transaction(conn, insert_rows, db::Begin::immediate);
    };
    co_return co_await db.run(work);
}

void create_indexes(db::Connection& conn) { conn.exec(kAttachmentsByOrder); }

asio::awaitable<RecordCounts> record_counts(db::Pool& db) {
    auto work = [](db::Connection& conn) {
        auto st = conn.prepare(kRecordCounts);
        st->step();
        return RecordCounts{st->int64("users"), st->int64("orders"), st->int64("attachments")};
    };
    co_return co_await db.run(work);
}

asio::awaitable<std::vector<StoredFile>> stored_files(db::Pool& db) {
    auto work = [](db::Connection& conn) {
        std::vector<StoredFile> list;
        auto st = conn.prepare(kStoredFiles);
        while (st->step()) list.push_back(StoredFile{st->int64("id"), st->int64("order_id"), st->text("filename")});
        return list;
    };
    co_return co_await db.run(work);
}

}  // namespace tarnwick::models::order
