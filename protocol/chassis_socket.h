#pragma once
// The records of tarnwickd's chassis control channel, shared by the daemon
// and the `tarnwick` tool.  The socket is SOCK_SEQPACKET, so one send is one
// record; every record starts with a tag byte.
//
// The client's first record is the command: tag 'Q' and the command's words
// separated by single blanks ("irq 3 0x42 --every 10ms").  After it the
// client may send data ('D' and raw bytes, for `mem load`) or 'S' to stop a
// command that runs until stopped (a trace, a periodic interrupt).
//
// The daemon answers with any number of lines to show ('L' and text), data
// ('D' and raw bytes, for `mem dump`) or bus cycles ('C' and the fields of
// one cycle), and ends with 'K' (done, with a last line) or 'E' (failed,
// with the reason).  Files are read and written by the tool, never by the
// daemon.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::chassis_wire {

inline constexpr char kCommand = 'Q';
inline constexpr char kData = 'D';
inline constexpr char kStop = 'S';
inline constexpr char kLine = 'L';
inline constexpr char kCycle = 'C';
inline constexpr char kDone = 'K';
inline constexpr char kFailed = 'E';

// The largest record either side sends (a data record's bytes and its tag).
inline constexpr std::size_t kMaxRecord = 64 * 1024 + 1;

inline std::string record(char tag, std::string_view body = {}) {
    std::string r(1, tag);
    r.append(body);
    return r;
}

// One bus cycle as the trace sends it: blank-separated decimal and
// hexadecimal fields, in this order.
struct CycleRecord {
    std::uint64_t sequence = 0;
    std::int64_t time_ns = 0;       // machine time when the cycle started
    std::string master;             // its name (no blanks)
    std::string kind;               // single, block, rmw, address-only, iack
    std::uint32_t am = 0;
    std::string space;              // A16, A24, A32, A64, CR/CSR, user
    std::uint64_t address = 0;
    unsigned width = 32;            // data width in bits
    std::uint32_t size = 0;         // bytes moved
    bool write = false;
    std::uint64_t data = 0;         // first bytes, big-endian; IACK: the status/ID
    std::string status;             // ok, berr, timeout, illegal, nobus
    std::int64_t duration_ns = 0;
};

inline std::string encode(const CycleRecord& c) {
    std::ostringstream o;
    o << c.sequence << ' ' << c.time_ns << ' ' << c.master << ' ' << c.kind << ' ' << std::hex << c.am << ' '
      << c.space << ' ' << c.address << std::dec << ' ' << c.width << ' ' << c.size << ' '
      << (c.write ? 'W' : 'R') << ' ' << std::hex << c.data << std::dec << ' ' << c.status << ' '
      << c.duration_ns;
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

// A command's words (split at blanks).
inline std::vector<std::string> words_of(std::string_view command) {
    std::vector<std::string> out;
    std::istringstream in{std::string(command)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace tarnwick::chassis_wire
