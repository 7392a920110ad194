// Orders and their attachments: records and every statement on both tables.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "models/status.hpp"
#include "util/datetime.hpp"

namespace tarnwick::models::order {

struct Order {
    std::int64_t id = 0;
    std::string customer_name;
    std::optional<std::string> customer_phone;
    std::optional<std::string> customer_email;
    std::string job_description;
    std::optional<util::Date> due_date;
    std::string status;
    std::int64_t created_by = 0;
    util::DateTime created_at;
    util::DateTime updated_at;
};

// What a user enters for an order (the status aside), as stored: absent
// phone, e-mail and due date are NULL.
struct OrderFields {
    std::string customer_name;
    std::optional<std::string> customer_phone;
    std::optional<std::string> customer_email;
    std::string job_description;
    std::optional<util::Date> due_date;
};

struct Attachment {
    std::int64_t id = 0;
    std::int64_t order_id = 0;
    std::string filename;
    std::string original_name;
    std::int64_t uploaded_by = 0;
    util::DateTime uploaded_at;
};

namespace asio = boost::asio;

// Which orders a list shows. Every field narrows it further; an empty filter
// lists every order. A further narrowing is one more field here and one more
// condition in list_statement().
struct OrderFilter {
    std::optional<std::string> status;  // only orders with exactly this stored status
    // Only the open work (kOpenStatuses), listed by due date alone rather
    // than open work first.
    bool open = false;
    // Only orders whose customer name, phone, e-mail or job description
    // contains the text, compared after fold() (see kFoldFunction) on both
    // sides. Every character stands for itself: there are no wildcards.
    std::optional<std::string> text;
};

// The statement that lists the orders `filter` admits, and the values of its
// numbered parameters, ?1 first. Only fixed SQL is written into `sql`; every
// value is bound. The order: new, then in progress, then completed; each by
// due date, undated after the dated ones, then newest first. The open view
// drops the first key: its work is by due date alone.
struct ListStatement {
    std::string sql;
    std::vector<std::string_view> params;  // views into `filter` and into constants
};
ListStatement list_statement(const OrderFilter& filter);

// Each operation runs exactly one statement on a pooled connection and
// throws db::DbError on failure. "Not found" is an empty optional.

// The orders `filter` admits, in the order of list_statement(). `filter`
// must be a named local of the caller.
asio::awaitable<std::vector<Order>> list(db::Pool& db, const OrderFilter& filter);
asio::awaitable<std::vector<Order>> list(db::Pool& db, OrderFilter&& filter) = delete;

// The SQL function fold(text) that a filter with a text needs on every
// connection of the pool (db::ConnectOptions::functions): util::fold_case of
// its argument; NULL stays NULL.
extern const db::ScalarFunction kFoldFunction;

asio::awaitable<std::optional<Order>> find_by_id(db::Pool& db, std::int64_t id);
// The new order's id; its status is the column default, "new". `fields`
// must be a named local of the caller (see util::run_blocking on GCC 12 and
// temporaries of a co_await full-expression).
asio::awaitable<std::int64_t> create(db::Pool& db, const OrderFields& fields, std::int64_t created_by);
asio::awaitable<std::int64_t> create(db::Pool& db, OrderFields&& fields, std::int64_t created_by) = delete;
// The same with a chosen first status (one of the three; the schema refuses
// others), for an order that starts in progress or completed.
asio::awaitable<std::int64_t> create_with_status(db::Pool& db, const OrderFields& fields, std::string status,
                                                 std::int64_t created_by);
asio::awaitable<std::int64_t> create_with_status(db::Pool& db, OrderFields&& fields, std::string status,
                                                 std::int64_t created_by) = delete;
asio::awaitable<void> update(db::Pool& db, std::int64_t id, const OrderFields& fields, std::string status);
asio::awaitable<void> update(db::Pool& db, std::int64_t id, OrderFields&& fields, std::string status) = delete;
asio::awaitable<void> delete_(db::Pool& db, std::int64_t id);
// Moves an order to `status` and nothing else (the schema's trigger renews
// updated_at); false when no order has that id.
asio::awaitable<bool> update_status(db::Pool& db, std::int64_t id, std::string status);
// How many rows the record tables hold, for the operator's reports.
struct RecordCounts {
    std::int64_t users = 0;
    std::int64_t orders = 0;
    std::int64_t attachments = 0;
};
asio::awaitable<RecordCounts> record_counts(db::Pool& db);

asio::awaitable<std::vector<Attachment>> list_attachments(db::Pool& db, std::int64_t order_id);
asio::awaitable<std::optional<Attachment>> find_attachment(db::Pool& db, std::int64_t id);
asio::awaitable<void> create_attachment(db::Pool& db, std::int64_t order_id, std::string filename,
                                        std::string original_name, std::int64_t uploaded_by);
asio::awaitable<void> delete_attachment(db::Pool& db, std::int64_t id);

// The rows of one upload request, written in one transaction with one
// savepoint per row: a row that fails (its order gone, say) is left out and
// the others stay. One commit per request instead of one per row. Returns,
// row by row, whether it was stored; throws db::DbError when the transaction
// itself fails (the lock not had in time, the commit refused), and then
// nothing was stored. `rows` must be a named local of the caller.
struct NewAttachment {
    std::string filename;
    std::string original_name;
};
asio::awaitable<std::vector<bool>> create_attachments(db::Pool& db, std::int64_t order_id,
                                                      const std::vector<NewAttachment>& rows,
                                                      std::int64_t uploaded_by);
asio::awaitable<std::vector<bool>> create_attachments(db::Pool& db, std::int64_t order_id,
                                                      std::vector<NewAttachment>&& rows,
                                                      std::int64_t uploaded_by) = delete;

// Indexes that only speed up reads, made at start-up after the migrations
// and kept out of the migration ledger: the attachments of one order.
void create_indexes(db::Connection& conn);

// Which attachment row names which file of the upload folder.
struct StoredFile {
    std::int64_t attachment_id = 0;
    std::int64_t order_id = 0;
    std::string filename;
};
// Every attachment row's stored file name, for the operator's checks and backups.
asio::awaitable<std::vector<StoredFile>> stored_files(db::Pool& db);

}  // namespace tarnwick::models::order

namespace tarnwick {
using models::order::Attachment;
using models::order::Order;
using models::order::OrderFields;
using models::order::OrderFilter;
}  // namespace tarnwick
