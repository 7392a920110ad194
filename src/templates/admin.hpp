#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/lockout.hpp"
#include "models/user.hpp"

namespace tarnwick::templates::admin {

struct UserListTemplate {
    std::vector<User> users;
    User current_user;
    // Who locked an account out and when, for the locked rows (a record of
    // an account that is not locked out, or not listed, is not shown).
    std::vector<models::lockout::Lockout> lockouts;
    // Above the table: what became of the last action, when it failed.
    std::optional<std::string> notice;
};

struct UserFormTemplate {
    User current_user;
    std::optional<User> edited_user;  // present: "edit" shape
    std::optional<std::string> error;
};

std::string render(const UserListTemplate& t);
std::string render(const UserFormTemplate& t);

}  // namespace tarnwick::templates::admin
