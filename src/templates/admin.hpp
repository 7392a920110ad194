#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/user.hpp"

namespace tarnwick::templates::admin {

struct UserListTemplate {
    std::vector<User> users;
    User current_user;
};

struct UserFormTemplate {
    User current_user;
    std::optional<User> edited_user;  // present: "edit" shape
    std::optional<std::string> error;
};

std::string render(const UserListTemplate& t);
std::string render(const UserFormTemplate& t);

}  // namespace tarnwick::templates::admin
