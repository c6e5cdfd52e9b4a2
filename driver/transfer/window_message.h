#pragma once
// A window message for the assistant's service to post to a thread
// (service command 5): what the file-transfer and the mapped-window bus
// error reports hand out.

#include <cstdint>

namespace tarnwick::transfer {

struct WindowMessage {
    std::uint32_t thread = 0;
    std::uint32_t message = 0;
    std::uint32_t first = 0;
    std::uint64_t second = 0;

    friend bool operator==(const WindowMessage&, const WindowMessage&) = default;
};

}  // namespace tarnwick::transfer
