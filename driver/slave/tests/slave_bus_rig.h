#pragma once
// A system slave files are tested on: a loaded driver with the slave kind
// installed, and another master on the bus its slave windows are on.  The
// shared slave file tests (slave_cases.h) run on every such rig.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/slave/assignments.h"
#include "driver/transfer/tests/test_system.h"
#include "sim/vme/master.h"

namespace tarnwick::slave::testing {

class SlaveBusRig {
public:
    virtual ~SlaveBusRig() = default;
    virtual transfer::testing::TestSystem& system() = 0;
    // Another master on the bus the system's slave windows are on.
    virtual sim::vme::Master& far_master() = 0;
    // An A32 address where the system can offer `length` bytes (inside the
    // bridge's slave window where it has a fixed one).
    virtual std::uint64_t a32_offer_base() = 0;

    // The far master's byte cycles; ok tells whether all were answered.
    std::string remote_read(std::uint8_t code, std::uint64_t address, std::size_t n, bool* ok = nullptr);
    bool remote_write(std::uint8_t code, std::uint64_t address, std::string_view text);
    // The first read of a slave file, decoded (a failed read is a test failure).
    SlaveMemoryAssignments first_read(const std::shared_ptr<platform::FileObject>& f, std::size_t length = 16);
    std::string said_all();
};

}  // namespace tarnwick::slave::testing
