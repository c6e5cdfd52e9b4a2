// What the standard library keeps for one program (one Kernel C file): the
// console's unget buffer and wait options, the streams and descriptors the
// program opened, and its error variables.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/host.h"
#include "library/nt_status.h"

namespace tarnwick::kernelc {
class Interp;
}  // namespace tarnwick::kernelc

namespace tarnwick::kernelc::library {

// Stream values 0..4 are the console and the message streams; files get
// values from here on, never reused while the program's file is open.
inline constexpr std::uint32_t kFirstFileStream = 16;
inline constexpr std::size_t kUngetCapacity = 128;

struct StreamRecord {
    std::int64_t handle = -1;  // the host's file handle
    int pushback = -1;         // the character ungetc remembered, -1 none
    // Bytes read ahead from the file and not yet handed to the program; the
    // host's position is past them.
    std::vector<std::uint8_t> ahead;
    std::size_t ahead_used = 0;
    std::size_t unread() const { return ahead.size() - ahead_used; }
};

struct ProgramState final : Host::LibraryState {
    std::vector<std::uint8_t> unget;  // console unget buffer, last pushed at the back
    int wait_for_input = 1;
    int wait_for_output = 1;

    std::map<std::uint32_t, StreamRecord> streams;
    std::uint32_t next_stream = kFirstFileStream;
    std::set<std::int64_t> descriptors;  // handles the program got from open()

    int error = 0;                // errno()
    std::uint32_t error_sys = 0;  // errno_sys()

    void set_status(std::uint32_t status) {
        error_sys = status;
        error = errno_from_status(status);
    }
    void set_error(int code, std::uint32_t status) {
        error_sys = status;
        error = code;
    }
    StreamRecord* stream(std::uint32_t value) {
        auto it = streams.find(value);
        return it == streams.end() ? nullptr : &it->second;
    }
};

// The state of the program `in` runs for, made on first use.  It belongs to
// the host (one host per Kernel C file) and lives as long as the host.
ProgramState& program_state(Interp& in);
ProgramState& program_state(Host& host);

}  // namespace tarnwick::kernelc::library
