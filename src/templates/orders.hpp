#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/order.hpp"
#include "models/user.hpp"

namespace tarnwick::templates::orders {

struct ListTemplate {
    std::vector<Order> orders;
    User current_user;
    std::optional<std::string> status_filter;
};

struct ShowTemplate {
    Order order;
    std::vector<Attachment> attachments;
    User current_user;
    std::uint64_t max_upload_bytes = 2097152;  // shown beside the file chooser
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
std::string render(const UploadRefusedTemplate& t);

}  // namespace tarnwick::templates::orders
