// Basic vocabulary of the simulated VME backplane: address spaces, data
// widths, outcomes of bus operations and the shared lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tarnwick::sim::vme {

using Nanoseconds = std::chrono::nanoseconds;
// A wait without a limit.
inline constexpr Nanoseconds kForever = Nanoseconds::max();

// Address spaces.  User-defined address modifiers (10h-1Fh) decode in a
// space of their own with 32-bit addresses, one decoder per code.
enum class Space : uint8_t { A16, A24, A32, A64, CrCsr, User };
inline constexpr int kSpaceCount = 6;

// Highest address of a space.
constexpr uint64_t space_last(Space s) {
    switch (s) {
        case Space::A16: return 0xFFFF;
        case Space::A24: return 0xFF'FFFF;
        case Space::CrCsr: return 0xFF'FFFF;
        case Space::A32: return 0xFFFF'FFFF;
        case Space::User: return 0xFFFF'FFFF;
        case Space::A64: return std::numeric_limits<uint64_t>::max();
    }
    return 0;
}

std::string_view space_name(Space s);

// Width of one data transfer on the bus, in bytes.
enum class Width : uint8_t { D8 = 1, D16 = 2, D32 = 4, D64 = 8 };
constexpr unsigned bytes_of(Width w) { return static_cast<unsigned>(w); }

// How a bus operation ended.
enum class Status : uint8_t {
    Ok,
    BusError,  // a slave signalled BERR, or nobody answered before the bus timer expired
    Illegal,   // the master asked for something a VME cycle cannot express; nothing went on the bus
    NoBus,     // the master did not get the bus before its wait limit
};
std::string_view status_name(Status s);

enum class Direction : uint8_t { Read, Write };

// Interrupt acknowledge behaviour of an interrupter: release its request
// during the acknowledge cycle, or only when its own register is accessed.
enum class InterruptRelease : uint8_t { OnAcknowledge, OnRegisterAccess };

// Open-collector utility lines with listeners.
enum class Line : uint8_t { Sysfail, Acfail, Sysreset };
inline constexpr int kLineCount = 3;

// CR/CSR space gives each slot 512 KB, slot n at n * 80000h.
constexpr uint64_t csr_slot_base(int slot) { return static_cast<uint64_t>(slot) * 0x8'0000; }

// How a master gives the bus back after a tenure that holds no lock.
enum class BusRelease : uint8_t {
    WhenDone,   // at the end of every operation
    OnRequest,  // keeps the bus until another master asks for it
};

// How the system controller's arbiter picks among requesters.
enum class Arbitration : uint8_t {
    Priority,    // level 3 first, then 2, 1, 0; request order within a level
    RoundRobin,  // the level granted last goes to the back of the line
};

}  // namespace tarnwick::sim::vme
