#pragma once
// The copy engine: moves one piece of a master transfer between a local
// buffer and a mapped VME window in units of 1, 2, 4 or 8 bytes.
//
// Byte lanes: every bridge the back-ends drive maps the little-endian local
// bus onto the big-endian VME bus address-invariantly, for every cycle width:
// the byte at window offset k is the VME byte at base + k.  So a copy without
// swapping keeps every byte at its own address, whatever the alignment.
// With swapping, the bytes of each naturally aligned VME halfword or longword
// lying wholly inside a unit are reversed (a 64-bit unit holds two longwords),
// which turns big-endian 16- and 32-bit values into host order.  Every
// arrangement is its own inverse, so a write followed by a read of the same
// bytes with the same options gives the bytes back unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::backends {

// The mapped window as the register accessors reach it.  A value read or
// written with a unit of n bytes holds the byte at address + i in bits
// 8i..8i+7 (the little-endian view of the local bus).
class WindowAccess {
public:
    virtual ~WindowAccess() = default;
    virtual std::uint8_t read8(std::uint64_t address) = 0;
    virtual std::uint16_t read16(std::uint64_t address) = 0;
    virtual std::uint32_t read32(std::uint64_t address) = 0;
    virtual std::uint64_t read64(std::uint64_t address) = 0;
    virtual void write8(std::uint64_t address, std::uint8_t value) = 0;
    virtual void write16(std::uint64_t address, std::uint16_t value) = 0;
    virtual void write32(std::uint64_t address, std::uint32_t value) = 0;
    virtual void write64(std::uint64_t address, std::uint64_t value) = 0;
    // A run of units of unit_bytes (1, 2, 4 or 8) at consecutive addresses
    // from `address`: `bytes` holds them in address order, each unit's bytes
    // as its value holds them (byte i in bits 8i..8i+7).  The default makes
    // one access per unit; a window over a mapping hands the whole run to
    // the machine (the register buffer accessors).
    virtual void read_run(std::uint64_t address, unsigned unit_bytes, std::span<std::uint8_t> bytes);
    virtual void write_run(std::uint64_t address, unsigned unit_bytes, std::span<const std::uint8_t> bytes);
};

// Width index of a transfer: 0 default (64-bit), 1 byte, 2 16-bit, 3 32-bit,
// 4 64-bit.
struct WidthInfo {
    std::uint8_t unit_bytes;
    std::uint8_t log2;
    std::uint8_t alignment_mask;
    std::uint8_t effective_index;  // the width index that index stands for
};
inline constexpr std::array<WidthInfo, 5> kWidthTable{{
    {8, 3, 7, 4},
    {1, 0, 0, 1},
    {2, 1, 1, 2},
    {4, 2, 3, 3},
    {8, 3, 7, 4},
}};

enum class CopyDirection : std::uint8_t {
    FromWindow = 0,  // read: VME side to the buffer
    ToWindow = 1,    // write: buffer to the VME side
};

struct CopyOptions {
    unsigned width_index = 0;        // 0..4, see kWidthTable; other values act as 0
    bool unaligned_allowed = false;  // keep the full unit width at misaligned addresses
    bool swap = false;               // byte swap (swap mode 1)
};

// A byte arrangement of one unit: byte i of the source goes to position
// dest[i] of the destination.
struct Arrangement {
    std::uint8_t unit_bytes;
    std::array<std::uint8_t, 8> dest;

    constexpr bool is_identity() const {
        for (unsigned i = 0; i < unit_bytes; ++i)
            if (dest[i] != i) return false;
        return true;
    }
};

// The arrangement for a unit of unit_bytes (1, 2, 4 or 8) at a VME address
// with the given low bits.
Arrangement arrangement_for(unsigned unit_bytes, std::uint64_t vme_address, bool swap);

// Reads `buffer.size()` bytes from the window at `window_address` into buffer.
// Returns the number of bytes moved.
std::size_t copy_from_window(WindowAccess& window, std::uint64_t window_address, std::span<std::uint8_t> buffer,
                             const CopyOptions& options);

// Writes buffer to the window at `window_address`.  Returns the bytes moved.
std::size_t copy_to_window(WindowAccess& window, std::uint64_t window_address, std::span<const std::uint8_t> buffer,
                           const CopyOptions& options);

// The piece as one call with a direction: `count` bytes between buffer and
// the window (buffer must hold at least count bytes; a shorter buffer limits
// the move).  Returns the bytes moved.
std::size_t copy_piece(WindowAccess& window, std::uint64_t window_address, std::span<std::uint8_t> buffer,
                       std::size_t count, const CopyOptions& options, CopyDirection direction);

// One run of equal units as a piece splits into them.
struct CopyStep {
    std::uint64_t address;  // window address of the first unit
    std::uint8_t unit_bytes;
    std::size_t units;
};

// The split of a piece: at most three aligning units, the whole units and
// at most three tail runs.
struct CopyPlan {
    std::array<CopyStep, 8> steps{};
    std::size_t size = 0;

    std::span<const CopyStep> view() const { return {steps.data(), size}; }
};

CopyPlan plan_copy(std::uint64_t window_address, std::size_t count, const CopyOptions& options);

}  // namespace tarnwick::backends
