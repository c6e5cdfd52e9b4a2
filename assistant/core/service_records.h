#pragma once
// The service request the driver hands out (1048 bytes) and the reply the
// service host gives back (1044 bytes), little-endian:
//
//   request: 0 cookie, 4 sequence, 8 command, then by command:
//     open   12 file name (UTF-16, up to 400 bytes), 412 its length in bytes
//     close  12 handle
//     write  12 handle, 16 count (at most 1024), 20 offset, 24 data
//     read   12 handle, 16 count, 20 offset
//     post   12 thread, 16 message, 20 first parameter, 24 second (64-bit)
//   reply:   0 cookie, 4 sequence, 8 new handle (open), 12 error code,
//            16 bytes transferred, 20 data (read)

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tarnwick::assistant {

inline constexpr std::size_t kRequestSize = 1048;
inline constexpr std::size_t kReplySize = 1044;
inline constexpr std::size_t kTransferLimit = 1024;
inline constexpr std::size_t kNameLimit = 400;
inline constexpr std::uint32_t kInvalidHandle = 0xFFFFFFFF;

enum ServiceCommand : std::uint32_t {
    kCommandOpen = 1,
    kCommandClose = 2,
    kCommandWrite = 3,
    kCommandRead = 4,
    kCommandPost = 5,
    kCommandWake = 6,
};

using RequestBytes = std::array<std::uint8_t, kRequestSize>;
using ReplyBytes = std::array<std::uint8_t, kReplySize>;

struct WindowMessage {
    std::uint32_t thread = 0;
    std::uint32_t message = 0;
    std::uint32_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const WindowMessage&, const WindowMessage&) = default;
};

class ServiceRequest {
public:
    explicit ServiceRequest(std::span<const std::uint8_t, kRequestSize> bytes) : bytes_(bytes) {}
    std::uint32_t cookie() const { return field(0); }
    std::uint32_t sequence() const { return field(4); }
    std::uint32_t command() const { return field(8); }
    std::uint32_t handle() const { return field(12); }
    std::uint32_t count() const { return field(16); }
    std::uint32_t offset() const { return field(20); }
    std::span<const std::uint8_t> data() const { return bytes_.subspan(24, kTransferLimit); }
    // The open's file name in UTF-8; false when its length is odd or beyond
    // the field.
    bool file_name(std::string& out) const;
    WindowMessage message() const;

private:
    std::uint32_t field(std::size_t at) const;
    std::span<const std::uint8_t, kRequestSize> bytes_;
};

// A reply for `request`: its cookie and sequence number, the rest zero.
ReplyBytes reply_for(const ServiceRequest& request);
void set_reply_field(ReplyBytes& reply, std::size_t at, std::uint32_t value);
inline constexpr std::size_t kReplyHandle = 8;
inline constexpr std::size_t kReplyError = 12;
inline constexpr std::size_t kReplyTransferred = 16;
inline constexpr std::size_t kReplyData = 20;

}  // namespace tarnwick::assistant
