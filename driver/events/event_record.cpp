#include "driver/events/event_record.h"

namespace tarnwick::events {
namespace {

void put(std::span<std::uint8_t> out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
    return v;
}

}  // namespace

std::array<std::uint8_t, kEventRecordSize> EventRecord::encode() const {
    std::array<std::uint8_t, kEventRecordSize> out{};
    put(out, 0, status, 2);
    put(out, 2, event, 2);
    put(out, 4, number_of_events, 4);
    put(out, 8, information, 4);
    put(out, 12, static_cast<std::uint64_t>(timestamp), 8);
    return out;
}

EventRecord EventRecord::decode(std::span<const std::uint8_t, kEventRecordSize> in) {
    EventRecord r;
    r.status = static_cast<std::uint16_t>(get(in, 0, 2));
    r.event = static_cast<std::uint16_t>(get(in, 2, 2));
    r.number_of_events = static_cast<std::uint32_t>(get(in, 4, 4));
    r.information = static_cast<std::uint32_t>(get(in, 8, 4));
    r.timestamp = static_cast<std::int64_t>(get(in, 12, 8));
    return r;
}

}  // namespace tarnwick::events
