#pragma once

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
};

struct FormTemplate {
    User current_user;
    std::optional<Order> order;  // present: edit mode
    std::optional<std::string> error;
};

std::string render(const ListTemplate& t);
std::string render(const ShowTemplate& t);
std::string render(const FormTemplate& t);

}  // namespace tarnwick::templates::orders
