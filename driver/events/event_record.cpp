/*
 * Converts an event record to and from its 20 wire bytes, field by field. A copy of the struct
 * would not do: eight-byte alignment would move the timestamp from offset 12 to 16.
 */
#include "driver/events/event_record.h"

#include "platform/le_fields.h"

namespace tarnwick::events {
using platform::get_le;
using platform::put_le;

std::array<std::uint8_t, kEventRecordSize> EventRecord::encode() const {
    std::array<std::uint8_t, kEventRecordSize> out{};
    put_le(out, 0, status, 2);
    put_le(out, 2, event, 2);
    put_le(out, 4, number_of_events, 4);
    put_le(out, 8, information, 4);
    // The cast keeps the bit pattern, so decode restores a negative timestamp unchanged.
    put_le(out, 12, static_cast<std::uint64_t>(timestamp), 8);
    return out;
}

EventRecord EventRecord::decode(std::span<const std::uint8_t, kEventRecordSize> in) {
    EventRecord r;
    r.status = static_cast<std::uint16_t>(get_le(in, 0, 2));
    r.event = static_cast<std::uint16_t>(get_le(in, 2, 2));
    r.number_of_events = static_cast<std::uint32_t>(get_le(in, 4, 4));
    r.information = static_cast<std::uint32_t>(get_le(in, 8, 4));
    r.timestamp = static_cast<std::int64_t>(get_le(in, 12, 8));
    return r;
}

}  // namespace tarnwick::events
