#pragma once
// A loaded driver with the slave handler installed, on a machine with RAM
// (and slave RAM set aside at its top), with the TESTSLAVE row's windows on
// a simulated backplane and a remote master on that bus.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/slave/assignments.h"
#include "driver/slave/slave_files.h"
#include "driver/slave/tests/ram_machine.h"
#include "driver/slave/tests/slave_row.h"
#include "driver/transfer/tests/test_system.h"
#include "sim/vme/backplane.h"
#include "sim/vme/master.h"

namespace tarnwick::slave::testing {

class Rig {
public:
    explicit Rig(std::uint64_t slave_ram_length = kSlaveRamLength, std::uint64_t slave_ram_base = kSlaveRamBase);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Opens on the main device, as a user-mode caller or a kernel client.
    platform::NTSTATUS open(std::string_view name, std::shared_ptr<platform::FileObject>& f, bool kernel = false,
                            transfer::testing::User who = {});
    // The first read of a file, decoded (a failed read is a test failure).
    SlaveMemoryAssignments first_read(const std::shared_ptr<platform::FileObject>& f, std::size_t length = 16);
    const grammar::SlavePart& part(const std::shared_ptr<platform::FileObject>& f);
    // The remote master's byte cycles; ok tells whether all were answered.
    std::string remote_read(std::uint8_t code, std::uint64_t address, std::size_t n, bool* ok = nullptr);
    bool remote_write(std::uint8_t code, std::uint64_t address, std::string_view text);
    bool said(std::string_view text) const { return sys->said_text(text); }
    std::string said_all() const;

    RamMachine* machine = nullptr;
    std::unique_ptr<transfer::testing::TestSystem> sys;
    std::shared_ptr<SlaveFiles> files;
    std::unique_ptr<sim::vme::Backplane> bus;
    std::unique_ptr<sim::vme::Master> remote;
};

}  // namespace tarnwick::slave::testing
