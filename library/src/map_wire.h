#pragma once
// The records of the daemon's mapping socket, shared by the socket server in
// tarnwickd and the library's client.  The socket is SOCK_SEQPACKET, so one
// send is one record: a request of kRequestSize bytes, a reply of
// kReplySize bytes with the memory's descriptor attached (SCM_RIGHTS) when
// the status is 0.  All fields are little-endian.
//
//   request: u16 command, u16 version, u32 reserved (0), u64 token
//   reply:   u32 status (0 or an errno value), u32 flags, u64 fd_offset,
//            u64 length

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick::mapwire {

inline constexpr std::size_t kRequestSize = 16;
inline constexpr std::size_t kReplySize = 24;
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::uint16_t kCommandClaim = 1;  // the descriptor of a grant
inline constexpr std::uint32_t kFlagReadOnly = 1;

inline std::uint64_t get_le(std::span<const std::byte> b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::to_integer<std::uint64_t>(b[at + i]);
    return v;
}

inline void put_le(std::span<std::byte> b, std::size_t at, int bytes, std::uint64_t v) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

struct Request {
    std::uint16_t command = kCommandClaim;
    std::uint16_t version = kVersion;
    std::uint64_t token = 0;
};

inline void encode(const Request& r, std::span<std::byte, kRequestSize> out) {
    put_le(out, 0, 2, r.command);
    put_le(out, 2, 2, r.version);
    put_le(out, 4, 4, 0);
    put_le(out, 8, 8, r.token);
}

// The request in `in`, or the errno value to answer it with: EINVAL for a
// record of the wrong size, a reserved field in use or an unknown command,
// EPROTONOSUPPORT for another version.
struct DecodedRequest {
    std::optional<Request> request;
    int error = 0;
};

inline DecodedRequest decode_request(std::span<const std::byte> in) {
    if (in.size() != kRequestSize) return {std::nullopt, EINVAL};
    Request r;
    r.command = static_cast<std::uint16_t>(get_le(in, 0, 2));
    r.version = static_cast<std::uint16_t>(get_le(in, 2, 2));
    if (r.version != kVersion) return {std::nullopt, EPROTONOSUPPORT};
    if (get_le(in, 4, 4) != 0 || r.command != kCommandClaim) return {std::nullopt, EINVAL};
    r.token = get_le(in, 8, 8);
    return {r, 0};
}

struct Reply {
    std::uint32_t status = 0;
    std::uint32_t flags = 0;
    std::uint64_t fd_offset = 0;
    std::uint64_t length = 0;
};

inline void encode(const Reply& r, std::span<std::byte, kReplySize> out) {
    put_le(out, 0, 4, r.status);
    put_le(out, 4, 4, r.flags);
    put_le(out, 8, 8, r.fd_offset);
    put_le(out, 16, 8, r.length);
}

inline std::optional<Reply> decode_reply(std::span<const std::byte> in) {
    if (in.size() != kReplySize) return std::nullopt;
    return Reply{static_cast<std::uint32_t>(get_le(in, 0, 4)), static_cast<std::uint32_t>(get_le(in, 4, 4)),
                 get_le(in, 8, 8), get_le(in, 16, 8)};
}

// The Linux mapping record of a mapped or slave file (32 bytes).
struct MapRecord {
    std::uint64_t caller_address = 0;
    std::uint64_t system_address = 0;
    std::uint32_t data_width = 0;
    std::uint32_t bank = 0;
    std::uint64_t token = 0;
};
inline constexpr std::size_t kMapRecordSize = 32;

inline MapRecord decode_map_record(std::span<const std::byte, kMapRecordSize> in) {
    return MapRecord{get_le(in, 0, 8), get_le(in, 8, 8), static_cast<std::uint32_t>(get_le(in, 16, 4)),
                     static_cast<std::uint32_t>(get_le(in, 20, 4)), get_le(in, 24, 8)};
}

inline void encode(const MapRecord& r, std::span<std::byte, kMapRecordSize> out) {
    put_le(out, 0, 8, r.caller_address);
    put_le(out, 8, 8, r.system_address);
    put_le(out, 16, 4, r.data_width);
    put_le(out, 20, 4, r.bank);
    put_le(out, 24, 8, r.token);
}

// slave_memory_assignments in the Linux layout (40 bytes): four 64-bit
// fields and the grant's token.
struct SlaveAssignments {
    std::uint64_t virtual_base_address = 0;
    std::uint64_t vme_user_offset = 0;
    std::uint64_t vme_low = 0;
    std::uint64_t vme_high = 0;
    std::uint64_t token = 0;
};
inline constexpr std::size_t kSlaveAssignmentsSize = 40;

inline SlaveAssignments decode_slave_assignments(std::span<const std::byte, kSlaveAssignmentsSize> in) {
    return SlaveAssignments{get_le(in, 0, 8), get_le(in, 8, 8), get_le(in, 16, 8), get_le(in, 24, 8),
                            get_le(in, 32, 8)};
}

inline void encode(const SlaveAssignments& a, std::span<std::byte, kSlaveAssignmentsSize> out) {
    put_le(out, 0, 8, a.virtual_base_address);
    put_le(out, 8, 8, a.vme_user_offset);
    put_le(out, 16, 8, a.vme_low);
    put_le(out, 24, 8, a.vme_high);
    put_le(out, 32, 8, a.token);
}

}  // namespace tarnwick::mapwire
