#pragma once
// What each board code of the bridge back-end carries beside the chip: the
// extra hardware its bring-up touches, as one row of data per board.

#include <cstdint>
#include <optional>

namespace tarnwick::backends::universe {

enum BoardExtra : unsigned {
    kXycomPorts = 1u << 0,        // ports 218h..219h, panel switch interrupt
    kLdgPorts = 1u << 1,          // ports 2A0h..2A3h
    kSbsPorts = 1u << 2,          // ports 2A0h..2A4h, swap control at 2A4h, BIOS check
    kConcurrentPorts = 1u << 3,   // ports 210h..217h, swap control at 210h
    kVmicBridge = 1u << 4,        // VMIC companion bridge with three register regions
    kVmicSwapFixed = 1u << 5,     // VMIC swap registers at D800Eh
    kVmicSwapBar = 1u << 6,       // VMIC swap registers at the VMIC function's BAR0
    kSharedInterrupt = 1u << 7,   // the PCI interrupt is shared
    kFixedLayout = 1u << 8,       // the small fixed access map of 4 x 16 MB
    kIoRegisters = 1u << 9,       // registers reached through I/O space, no resource assignment
    kNoAssignNeeded = 1u << 10,   // continues from configuration space when assignment fails
    kEthernetAddress = 1u << 11,  // Ethernet node address set from the registry
};

struct BoardInfo {
    int code;
    unsigned extras;
    unsigned lint_output;                 // LINT output every local interrupt is mapped to
    std::optional<unsigned> forced_line;  // interrupt line used instead of the header's
};

// Board codes 1..23; null for any other code.
const BoardInfo* board_info(int code);

// Boards with byte-swap hardware of their own.
inline bool has_swap_hardware(unsigned extras) {
    return (extras & (kVmicBridge | kVmicSwapFixed | kVmicSwapBar | kSbsPorts | kConcurrentPorts)) != 0;
}

}  // namespace tarnwick::backends::universe
