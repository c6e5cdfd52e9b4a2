#pragma once
// The Kernel C engine's host inside the driver, one per Kernel C file: the
// console and the debugger's statement hook of that file, messages and
// commands into the driver's status ring, files confined to the Kernel C
// file tree, include files, the driver's registry values (writes only to
// the settings a running program may change), the clock, the program
// thread's priority, and the VME built-ins' ways into the driver: ports and
// physical memory of the driver's own hardware (machine_access.h), the
// current CPU model's Vendor_Control, event connections and generators
// (program_events.h).

#include <atomic>

#include "driver/kernelc/library/sandbox_host.h"
#include "driver/programs/program_events.h"
#include "driver/programs/program_services.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

class ProgramFile;

// The driver's parameters a running program may change (RegEditDWord): the
// bus settings the chassis setup edits.  The rest (where slave RAM lies,
// the CPU model, the register base, the drive letter, the kernel clients)
// decide what the driver touches and stay the administrator's.
bool program_may_write(std::string_view parameter);

class ProgramHost final : public kernelc::library::SandboxHost {
public:
    // registry_writes: whether the program may change registry values (the
    // driver's configuration is not for every opener of the mount).
    // launch_tag: the tag of the commands its system() queues (the local
    // opener's uid plus one; 0 for openers that are no local program).
    ProgramHost(ProgramFile& file, const ProgramServices& services, bool registry_writes, std::uint32_t launch_tag);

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

    bool port_read(std::uint32_t port, int width, std::uint32_t& value) override;
    bool port_write(std::uint32_t port, int width, std::uint32_t value) override;
    std::uint32_t Vendor_Control(int code, std::uint32_t argument, std::span<std::uint8_t> inout) override;
    bool register_block_read(int base_code, std::uint32_t offset, std::span<std::uint8_t> out) override;
    void bus_lock_owned(bool owned) override { bus_lock_ = owned; }

    std::int64_t perf_counter() override;
    std::int64_t perf_frequency() override { return 10'000'000; }
    void delay(std::int64_t t100ns) override;
    void stall(std::int64_t t100ns) override;
    bool stop_requested() const override;
    std::int64_t timer_ticks_total() override { return services_.timer_ticks.load(); }
    void priority_changed(int thread_priority, std::uint8_t irql) override;
    std::uint8_t device_irql() const override;

    std::uint32_t event_connect(std::uint32_t spec_addr, const EventSpec& spec) override;
    std::uint32_t event_disconnect(std::uint32_t spec_addr) override;
    void take_deliveries(std::vector<Delivery>& out) override { events_.take(out); }
    void event_handler_running(bool running) override;
    void background_mark(bool inside) override { events_.mark_background(inside); }
    int background_state() override;
    void background_wait(std::int64_t t100ns) override { events_.background_wait(t100ns); }
    std::uint32_t generator_make(int source, std::uint32_t status_id, std::uint32_t timeout, std::uint32_t record_addr,
                                 std::uint32_t& handle) override;
    bool generator_fire(std::uint32_t handle, std::int32_t& result) override { return events_.fire(handle, result); }
    bool generator_release(std::uint32_t handle) override { return events_.release(handle); }
    std::int32_t generator_poll() override { return events_.poll(); }
    void generator_hold(bool held) override { events_.hold(held); }
    MapResult map_physical(std::uint64_t physical, std::uint32_t length, int cache,
                           std::shared_ptr<MappedMemory>& out) override;

    // The program holds a VME bus lock (the bus built-ins set it).
    bool owns_bus_lock() const { return bus_lock_.load(); }
    void clear_bus_lock() { bus_lock_ = false; }
    // Background_Processing's wait ends (a console request, a stop).
    void wake() { events_.wake(); }
    // The run is over: its connections and generators go.
    void end_of_run() { events_.end_of_run(); }
    ProgramEvents& events() { return events_; }

private:
    ProgramFile& file_;
    driver::Driver& driver_;
    ProgramServices services_;
    const bool registry_writes_;
    const std::uint32_t launch_tag_;
    std::atomic<bool> bus_lock_{false};
    ProgramEvents events_;
};

}  // namespace tarnwick::programs
