#pragma once

#include <optional>
#include <string>

namespace tarnwick::templates {

struct LoginTemplate {
    std::optional<std::string> error;
};

std::string render(const LoginTemplate& t);

}  // namespace tarnwick::templates
