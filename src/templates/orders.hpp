#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/order.hpp"
#include "models/user.hpp"
#include "storage/thumbnail.hpp"
#include "util/datetime.hpp"
#include "util/limits.hpp"

namespace tarnwick::templates::orders {

struct ListTemplate {
    std::vector<Order> orders;
    User current_user;
    std::optional<std::string> status_filter;  // a status, "open", or anything (then no link is bold)
    std::optional<std::string> search;         // the search text when the list is a search result
    std::optional<util::Date> today;           // marks late orders and those due today
};

struct ShowTemplate {
    Order order;
    std::vector<Attachment> attachments;
    User current_user;
    std::optional<util::Date> today;  // as in ListTemplate
    std::uint64_t max_upload_bytes = util::kBodyLimit;  // shown beside the file chooser
    // The attachments' thumbnails, in the same order (missing ones, and
    // any past the end, are none).
    std::vector<std::optional<storage::Thumbnail>> thumbnails;
};

// The job sheet: a document of its own, made to be printed.
struct PrintTemplate {
    Order order;
    std::vector<Attachment> attachments;
    std::optional<std::string> creator;  // the creating user's name, if the user still exists
    std::string shop_name;
    util::DateTime printed_at;  // local time
};

struct FormTemplate {
    User current_user;
    std::optional<Order> order;  // present: edit mode
    std::optional<std::string> error;
};

// The answer to an upload cut short by a limit: which limit, that the files
// that arrived whole before it were kept, and the way back to the order.
struct UploadRefusedTemplate {
    User current_user;
    std::int64_t order_id = 0;
    enum class Reason { too_large, too_many_files } reason = Reason::too_large;
    std::string limit;  // as people read it: "2 MB", "50 files"
};

std::string render(const ListTemplate& t);
std::string render(const ShowTemplate& t);
std::string render(const FormTemplate& t);
std::string render(const PrintTemplate& t);
std::string render(const UploadRefusedTemplate& t);

}  // namespace tarnwick::templates::orders
