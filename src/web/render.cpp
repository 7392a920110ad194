#include "web/render.hpp"

namespace tarnwick::web {

std::size_t text_bytes(const Order& order) {
    return order.customer_name.size() + order.job_description.size() +
           (order.customer_phone ? order.customer_phone->size() : 0) +
           (order.customer_email ? order.customer_email->size() : 0);
}

std::size_t text_bytes(const std::vector<Order>& orders) {
    std::size_t total = 0;
    for (const auto& o : orders) total += text_bytes(o);
    return total;
}

}  // namespace tarnwick::web
