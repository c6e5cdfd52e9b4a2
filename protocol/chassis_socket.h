#pragma once
// The chassis control channel's own records, beside the command records of
// protocol/command_socket.h: the daemon sends each cycle of a bus trace as a
// 'C' record.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "protocol/command_socket.h"

namespace tarnwick::chassis_wire {

inline constexpr char kCycle = 'C';

// One bus cycle as the trace sends it: blank-separated decimal and
// hexadecimal fields, in this order.
struct CycleRecord {
    std::uint64_t sequence = 0;
    std::int64_t time_ns = 0;  // machine time when the cycle started
    std::string master;        // its name (no blanks)
    std::string kind;          // single, block, rmw, address-only, iack
    std::uint32_t am = 0;
    std::string space;  // A16, A24, A32, A64, CR/CSR, user
    std::uint64_t address = 0;
    unsigned width = 32;     // data width in bits
    std::uint32_t size = 0;  // bytes moved
    bool write = false;
    std::uint64_t data = 0;  // first bytes, big-endian; IACK: the status/ID
    std::string status;      // ok, berr, timeout, illegal, nobus
    std::int64_t duration_ns = 0;
};

inline std::string encode(const CycleRecord& c) {
    std::ostringstream o;
    o << c.sequence << ' ' << c.time_ns << ' ' << c.master << ' ' << c.kind << ' ' << std::hex << c.am << ' ' << c.space
      << ' ' << c.address << std::dec << ' ' << c.width << ' ' << c.size << ' ' << (c.write ? 'W' : 'R') << ' '
      << std::hex << c.data << std::dec << ' ' << c.status << ' ' << c.duration_ns;
    return o.str();
}

inline std::optional<CycleRecord> decode_cycle(std::string_view text) {
    std::istringstream in{std::string(text)};
    CycleRecord c;
    char dir = 0;
    in >> c.sequence >> c.time_ns >> c.master >> c.kind >> std::hex >> c.am >> c.space >> c.address >> std::dec >>
        c.width >> c.size >> dir >> std::hex >> c.data >> std::dec >> c.status >> c.duration_ns;
    if (!in || (dir != 'R' && dir != 'W')) return std::nullopt;
    c.write = dir == 'W';
    return c;
}

}  // namespace tarnwick::chassis_wire
