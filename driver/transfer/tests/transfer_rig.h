#pragma once
// A system the master transfer tests run on: the loaded driver they send
// requests to, and the far side of the bus - the VME bytes as another party
// sees them, where a bus error happens, and, where the system has a bus,
// the cycles our master ran.  The same test bodies run on the test CPU model
// row (a plain buffer) and on a bridge back-end over a simulated chassis.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/grammar/request.h"
#include "driver/transfer/tests/test_system.h"

namespace tarnwick::transfer::testing {

// One cycle our master ran, as the bus saw it.
struct SeenCycle {
    std::uint8_t am = 0;
    unsigned width = 0;  // bytes per beat
    bool write = false;
    std::uint64_t address = 0;
    std::uint32_t size = 0;  // bytes the entry covers
    bool ok = true;          // answered (false: bus error)
};

class TransferRig {
public:
    virtual ~TransferRig() = default;
    virtual TestSystem& system() = 0;

    // VME bytes of a space, put and taken from the other side of the bus.
    virtual void fill(grammar::VmeSpace space, std::uint64_t address, std::span<const std::uint8_t> bytes) = 0;
    virtual std::vector<std::uint8_t> bytes(grammar::VmeSpace space, std::uint64_t address, std::size_t n) = 0;

    // A start address in `space` from which `good` bytes answer and the byte
    // after them ends with a bus error.
    virtual std::uint64_t bus_error_after(grammar::VmeSpace space, std::uint64_t good) = 0;

    // Vendor_Transfer passes so far (none where the system does not count them).
    virtual std::optional<int> passes() { return std::nullopt; }

    // The cycles our master ran since the last clear (none where the system
    // has no bus to watch).
    virtual void clear_cycles() {}
    virtual std::optional<std::vector<SeenCycle>> cycles() { return std::nullopt; }

    // Fills `n` bytes with a pattern from `seed` and returns them.
    std::vector<std::uint8_t> fill_pattern(grammar::VmeSpace space, std::uint64_t address, std::size_t n,
                                           std::uint8_t seed = 0x30);
    // Zeroes `n` bytes.
    void clear(grammar::VmeSpace space, std::uint64_t address, std::size_t n);
};

// A named way to make a rig (the parameter of the shared tests).
struct RigMaker {
    std::string name;
    std::function<std::unique_ptr<TransferRig>()> make;
};
inline std::string rig_name(const ::testing::TestParamInfo<RigMaker>& info) { return info.param.name; }
inline void PrintTo(const RigMaker& maker, std::ostream* os) { *os << maker.name; }

// The test CPU model row: VME space is the row's plain buffer, every space
// alike (addresses taken modulo its size).
std::unique_ptr<TransferRig> make_test_row_rig();

// The data address modifier of a space for non-privileged or supervisory
// cycles (A16, A24, A32).
std::uint8_t data_am(grammar::VmeSpace space, bool supervisory);

}  // namespace tarnwick::transfer::testing
