// How a bridge chip's window turns one host access (or one DMA piece) into
// VME cycles: the route it decoded (codes, address, widest beat) and the
// splitting into block beats and single cycles.  Shared by the bridge chip
// models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/vme/master.h"

namespace tarnwick::sim::vme {

struct BridgeRoute {
    uint8_t am = 0;                // single-cycle code
    uint8_t block_am = 0;          // block code (BLT, MBLT, 2eVME or 0 for none)
    uint64_t address = 0;          // VME address of the first byte
    uint64_t mask = 0xFFFFFFFFu;   // highest address of the space
    unsigned width = 4;            // widest data transfer, bytes (1, 2, 4 or 8)
    bool posted = false;           // writes complete on the host side before the bus answers
    Space xam_space = Space::A32;  // the space of 2eVME transfers
};

// Where a move stopped when a cycle failed.
struct MoveFailure {
    uint64_t address = 0;  // VME address of the cycle that failed
    unsigned size = 0;     // bytes of that cycle (a block's beat width)
    bool block = false;
    Result result;  // what the bus said
};

// Moves `data` (host address order, which is VME address order) between the
// buffer and VME along the route: block beats where the route has a block
// code, the address is aligned to the beat and at least two beats remain
// (incrementing only), a lone 64-bit beat as a one-beat block, else single
// cycles no wider than 4 bytes and aligned.  With increment false every
// cycle goes to the same address.  False on the first failing cycle.
bool move_cycles(Master& master, const BridgeRoute& route, Direction dir, std::span<std::byte> data, bool increment,
                 MoveFailure& failure);

// The standard code of a space for a kind of cycle; where the space has no
// program codes (A16, A64, CR/CSR) the data code; 0 when it has none (block
// cycles in A16).
uint8_t bridge_code(Space space, bool supervisory, bool program, Transfer transfer);

// A bridge's read-modify-write of `size` bytes (1, 2 or 4) at `address`:
// the enable, compare and swap words are in host byte-lane order (lane n is
// bits 8n..8n+7 of a little-endian longword) and the access uses the lanes
// from `lane` (its host address & 3) on.  Enabled bits equal to the compare
// bit take the swap bit; `seen` gets the value read, in those lanes.
Result bridge_read_modify_write(Master& master, uint8_t am, uint64_t address, unsigned size, unsigned lane,
                                uint32_t enable, uint32_t compare, uint32_t swap, uint32_t& seen);

}  // namespace tarnwick::sim::vme
