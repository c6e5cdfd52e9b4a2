#pragma once
// The records of the daemon's mapping socket, shared by the socket server in
// tarnwickd and the library's client, and the Linux layouts of the records a
// mapped or slave file answers with (the token the socket takes comes from
// them).  The socket is SOCK_SEQPACKET, so one send is one record.  All
// fields are little-endian.
//
//   request:     u16 command, u16 version, u32 reserved (0), u64 token
//   reply:       u32 status (0 or an errno value), u32 flags, u64 offset,
//                u64 length, u32 pages, u32 page size
//   page record: u32 first page, u32 count, with `count` descriptors
//                attached (SCM_RIGHTS), one per page in address order
//
// A grant is handed over a page at a time, each page a file of its own: on
// status 0 the reply is followed by page records carrying `pages`
// descriptors in all, at most kPagesPerRecord each.  The memory starts
// `offset` bytes into the first page and is `length` bytes long.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/le_fields.h"

namespace tarnwick::mapwire {

using platform::get_le;
using platform::put_le;

inline constexpr std::size_t kRequestSize = 16;
inline constexpr std::size_t kReplySize = 32;
inline constexpr std::size_t kPageRecordSize = 8;
inline constexpr std::uint16_t kVersion = 2;
inline constexpr std::uint16_t kCommandClaim = 1;  // the pages of a grant
inline constexpr std::uint32_t kFlagReadOnly = 1;
// Descriptors one record carries (the kernel passes at most 253 at once).
inline constexpr std::uint32_t kPagesPerRecord = 250;
// The extended attribute of every file of a V drive that names the socket
// of the daemon serving it (TARNWICK_MAP_SOCKET_ATTRIBUTE of the public
// header).
inline constexpr char kSocketAttribute[] = "user.tarnwick.map_socket";

struct Request {
    std::uint16_t command = kCommandClaim;
    std::uint16_t version = kVersion;
    std::uint64_t token = 0;
};

inline void encode(const Request& r, std::span<std::byte, kRequestSize> out) {
    put_le(out, 0, r.command, 2);
    put_le(out, 2, r.version, 2);
    put_le(out, 4, 0, 4);
    put_le(out, 8, r.token, 8);
}

// The request in `in`, or the errno value to answer it with: EINVAL for a
// record of the wrong size (an empty one too), a reserved field in use or an
// unknown command, EPROTONOSUPPORT for another version.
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
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t pages = 0;
    std::uint32_t page_size = 0;
};

inline void encode(const Reply& r, std::span<std::byte, kReplySize> out) {
    put_le(out, 0, r.status, 4);
    put_le(out, 4, r.flags, 4);
    put_le(out, 8, r.offset, 8);
    put_le(out, 16, r.length, 8);
    put_le(out, 24, r.pages, 4);
    put_le(out, 28, r.page_size, 4);
}

inline std::optional<Reply> decode_reply(std::span<const std::byte> in) {
    if (in.size() != kReplySize) return std::nullopt;
    return Reply{static_cast<std::uint32_t>(get_le(in, 0, 4)),
                 static_cast<std::uint32_t>(get_le(in, 4, 4)),
                 get_le(in, 8, 8),
                 get_le(in, 16, 8),
                 static_cast<std::uint32_t>(get_le(in, 24, 4)),
                 static_cast<std::uint32_t>(get_le(in, 28, 4))};
}

struct PageRecord {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

inline void encode(const PageRecord& r, std::span<std::byte, kPageRecordSize> out) {
    put_le(out, 0, r.first, 4);
    put_le(out, 4, r.count, 4);
}

inline std::optional<PageRecord> decode_page_record(std::span<const std::byte> in) {
    if (in.size() != kPageRecordSize) return std::nullopt;
    return PageRecord{static_cast<std::uint32_t>(get_le(in, 0, 4)), static_cast<std::uint32_t>(get_le(in, 4, 4))};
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
    put_le(out, 0, r.caller_address, 8);
    put_le(out, 8, r.system_address, 8);
    put_le(out, 16, r.data_width, 4);
    put_le(out, 20, r.bank, 4);
    put_le(out, 24, r.token, 8);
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
    put_le(out, 0, a.virtual_base_address, 8);
    put_le(out, 8, a.vme_user_offset, 8);
    put_le(out, 16, a.vme_low, 8);
    put_le(out, 24, a.vme_high, 8);
    put_le(out, 32, a.token, 8);
}

}  // namespace tarnwick::mapwire
