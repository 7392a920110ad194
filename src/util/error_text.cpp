#include "util/error_text.hpp"

#include <boost/system/system_error.hpp>
#include <filesystem>

namespace tarnwick::util {

namespace {

// "Address already in use" -> "address already in use"; an abbreviation
// ("SSL ...") keeps its capitals.
std::string in_sentence(std::string message) {
    if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' && message[1] >= 'a' && message[1] <= 'z') {
        message[0] = static_cast<char>(message[0] - 'A' + 'a');
    }
    return message;
}

}  // namespace

std::string error_text(const std::exception& e) {
    std::string text = e.what();
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&e)) {
        const std::string location = std::string(" [") + system->code().category().name() + ":";
        if (auto at = text.rfind(location); at != std::string::npos && text.back() == ']') text.erase(at);
    }
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e) != nullptr) {
        constexpr std::string_view prefix = "filesystem error: ";
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
    }
    return text;
}

std::string reason_text(const boost::system::error_code& ec) { return in_sentence(ec.message()); }

std::string reason_text(const std::error_code& ec) { return in_sentence(ec.message()); }

}  // namespace tarnwick::util
