#pragma once
// The 20-byte event record an event file's read returns, little-endian:
// status ("OK" or "TO", first letter in the low byte), event number, count
// of occurrences since the open, information (status/ID, FFFFFFFFh after a
// bus error during the acknowledge, 0 for the timer), timestamp of the last
// occurrence (performance counter, 100 ns units since boot).

#include <array>
#include <cstdint>
#include <span>

namespace tarnwick::events {

inline constexpr std::size_t kEventRecordSize = 20;
inline constexpr std::uint16_t kStatusOk = 'O' | ('K' << 8);
inline constexpr std::uint16_t kStatusTimedOut = 'T' | ('O' << 8);
inline constexpr std::uint32_t kInformationBusError = 0xFFFFFFFFu;

struct EventRecord {
    std::uint16_t status = kStatusOk;
    std::uint16_t event = 0;
    std::uint32_t number_of_events = 0;
    std::uint32_t information = 0;
    std::int64_t timestamp = 0;

    std::array<std::uint8_t, kEventRecordSize> encode() const;
    static EventRecord decode(std::span<const std::uint8_t, kEventRecordSize> bytes);
    friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

}  // namespace tarnwick::events
