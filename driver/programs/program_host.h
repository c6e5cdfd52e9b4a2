#pragma once
// The Kernel C engine's host inside the driver, one per Kernel C file: the
// console and the debugger's statement hook of that file, messages and
// commands into the driver's status ring, files confined to the Kernel C
// file tree, include files, the driver's registry values, the clock and
// the program thread's priority.  Members of the VME built-ins (ports,
// Vendor_Control, events, physical mappings) keep the engine's default
// answers of an absent facility.

#include <atomic>

#include "driver/kernelc/library/sandbox_host.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

class ProgramFile;

class ProgramHost final : public kernelc::library::SandboxHost {
public:
    // registry_writes: whether the program may change registry values (the
    // driver's configuration is not for every opener of the mount).
    // launch_tag: the tag of the commands its system() queues (the local
    // opener's uid plus one; 0 for openers that are no local program).
    ProgramHost(ProgramFile& file, driver::Driver& driver, bool registry_writes, std::uint32_t launch_tag);

    int console_write(std::span<const std::uint8_t> bytes) override;
    int console_getc() override;
    void console_flush_output() override;
    void console_discard_input() override;
    void console_wait_options(int wait_input, int wait_output) override;
    void console_state(int& in_avail, int& out_room, int& ring_bytes) override;

    bool statement_hook(const kernelc::Position& at) override;
    bool hook_active() const override { return true; }
    void call_boundary(bool entering) override;
    void run_inspector(kernelc::Inspector* inspector) override;

    void status_message(int kind, std::string_view text) override;
    bool registry_read_dword(std::string_view name, std::uint32_t& value) override;
    bool registry_write_dword(std::string_view name, std::uint32_t value) override;

    std::int64_t perf_counter() override;
    std::int64_t perf_frequency() override { return 10'000'000; }
    void delay(std::int64_t t100ns) override;
    int priority_get() override { return priority_.load(); }
    bool priority_set_thread(int level) override;

    // The program holds a VME bus lock (the bus built-ins set it).
    bool owns_bus_lock() const { return bus_lock_.load(); }
    void clear_bus_lock() { bus_lock_ = false; }

private:
    ProgramFile& file_;
    driver::Driver& driver_;
    const bool registry_writes_;
    const std::uint32_t launch_tag_;
    std::atomic<int> priority_{8};
    std::atomic<bool> bus_lock_{false};
};

}  // namespace tarnwick::programs
