// Stored session records come back from the database; any bytes must either
// decode or be refused with RecordError. A decoded record must encode, and its
// encoding must be stable: decoding and encoding it again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "session/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::session;
    Record record;
    try {
        record = decode_record(std::span(data, size));
    } catch (const RecordError&) {
        return 0;
    }
    const auto first = encode_record(record);
    const auto second = encode_record(decode_record(first));
    if (first != second) std::abort();
    return 0;
}
