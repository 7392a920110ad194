// Orders and their attachments: records and every statement on both tables.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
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

struct Attachment {
    std::int64_t id = 0;
    std::int64_t order_id = 0;
    std::string filename;
    std::string original_name;
    std::int64_t uploaded_by = 0;
    util::DateTime uploaded_at;
};

// "New", "In Progress", or "Completed" for anything else.
std::string_view status_label(std::string_view status);

namespace asio = boost::asio;

// Each operation runs exactly one statement on a pooled connection and
// throws db::DbError on failure. "Not found" is an empty optional.
asio::awaitable<std::vector<Order>> list_all(db::Pool& db);
asio::awaitable<std::optional<Order>> find_by_id(db::Pool& db, std::int64_t id);
asio::awaitable<std::int64_t> create(db::Pool& db, std::string customer_name,
                                     std::optional<std::string> customer_phone,
                                     std::optional<std::string> customer_email,
                                     std::string job_description,
                                     std::optional<util::Date> due_date, std::int64_t created_by);
asio::awaitable<void> update(db::Pool& db, std::int64_t id, std::string customer_name,
                             std::optional<std::string> customer_phone,
                             std::optional<std::string> customer_email,
                             std::string job_description, std::optional<util::Date> due_date,
                             std::string status);
asio::awaitable<void> delete_(db::Pool& db, std::int64_t id);

asio::awaitable<std::vector<Attachment>> list_attachments(db::Pool& db, std::int64_t order_id);
asio::awaitable<std::optional<Attachment>> find_attachment(db::Pool& db, std::int64_t id);
asio::awaitable<void> create_attachment(db::Pool& db, std::int64_t order_id, std::string filename,
                                        std::string original_name, std::int64_t uploaded_by);
asio::awaitable<void> delete_attachment(db::Pool& db, std::int64_t id);

}  // namespace tarnwick::models::order

namespace tarnwick {
using models::order::Attachment;
using models::order::Order;
}
