#include "driver/programs/program_host.h"

#include <array>

#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "driver/programs/program_file.h"
#include "platform/le_fields.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tarnwick::programs {

namespace {
std::string parameters_key() { return std::string(driver::kServiceKey) + "\\Parameters"; }

// A busy wait looks for a stop request this often.
constexpr std::int64_t kStallSlice = 10 * platform::kUnitsPerMillisecond;
}  // namespace

bool program_may_write(std::string_view parameter) {
    static constexpr std::string_view kWritable[] = {
        "SYSCON",          "SYSARB",
        "BERRTIMEOUT",     "BARBTIMEOUT",
        "PCI64",           "REPORTPCIPARITYERRS",
        "SYSFAILLAMP",     "SYSLAMP2",
        "VMEDOESLCLRESET", "PANELRESETDOESSYSRESET",
        "RXBROADCASTID",
    };
    for (std::string_view name : kWritable)
        if (platform::iequals(name, parameter)) return true;
    return false;
}

ProgramHost::ProgramHost(ProgramFile& file, const ProgramServices& services, bool registry_writes,
                         std::uint32_t launch_tag)
    : file_(file),
      driver_(services.driver),
      services_(services),
      registry_writes_(registry_writes),
      launch_tag_(launch_tag),
      events_(services.driver, services.registry, services.generator, services.timer_ticks,
              [this](bool waiting) { set_deliveries_waiting(waiting); }) {
    set_message_stream(nullptr);  // messages go to the status ring only
}

int ProgramHost::console_write(std::span<const std::uint8_t> bytes) { return file_.console().put(bytes); }
int ProgramHost::console_getc() { return file_.console().get(); }
void ProgramHost::console_flush_output() { file_.console().flush_output(); }
void ProgramHost::console_discard_input() { file_.console().discard_input(); }
void ProgramHost::console_wait_options(int wait_input, int wait_output) {
    file_.console().set_wait_options(wait_input, wait_output);
}
void ProgramHost::console_state(int& in_avail, int& out_room, int& ring_bytes) {
    file_.console().state(in_avail, out_room, ring_bytes);
}

bool ProgramHost::statement_hook(const kernelc::Position& at) {
    return file_.run_control().statement_hook(at, [this] { file_.serve_watch(); });
}

void ProgramHost::call_boundary(bool entering) { file_.run_control().call_boundary(entering); }

void ProgramHost::run_inspector(kernelc::Inspector* inspector) { file_.set_inspector(inspector); }

void ProgramHost::status_message(int kind, std::string_view text) {
    // A command handed to system() is only queued for the service, tagged
    // with the local program's user; the service decides whether to start
    // it, nothing is started here.
    driver_.write_status_string(static_cast<std::int16_t>(kind),
                                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                kind == 0 ? launch_tag_ : 0);
}

bool ProgramHost::registry_read_dword(std::string_view name, std::uint32_t& value) {
    const auto v = driver_.kernel().registry().get_dword(parameters_key(), name);
    if (!v) return false;
    value = *v;
    return true;
}

bool ProgramHost::registry_write_dword(std::string_view name, std::uint32_t value) {
    if (!registry_writes_ || !program_may_write(name)) return false;
    return platform::NT_SUCCESS(
        driver_.kernel().registry().set_value(parameters_key(), name, platform::RegValue::dword(value)));
}

std::int64_t ProgramHost::perf_counter() { return driver_.kernel().clock().interrupt_time(); }

void ProgramHost::delay(std::int64_t t100ns) {
    if (t100ns > 0) file_.run_control().sleep(t100ns);
}

void ProgramHost::stall(std::int64_t t100ns) {
    platform::Clock& clock = driver_.kernel().clock();
    while (t100ns > 0 && !stop_requested()) {
        const std::int64_t piece = std::min(t100ns, kStallSlice);
        clock.stall(static_cast<std::uint32_t>(std::max<std::int64_t>(piece / platform::kUnitsPerMicrosecond, 1)));
        t100ns -= piece;
    }
}

bool ProgramHost::stop_requested() const { return file_.run_control().stop_requested(); }

bool ProgramHost::port_read(std::uint32_t port, int width, std::uint32_t& value) {
    return services_.machine.port_read(port, width, value);
}

bool ProgramHost::port_write(std::uint32_t port, int width, std::uint32_t value) {
    return services_.machine.port_write(port, width, value);
}

std::uint32_t ProgramHost::Vendor_Control(int code, std::uint32_t argument, std::span<std::uint8_t> inout) {
    if (!driver_.ready() || driver_.current_model() == nullptr) return platform::STATUS_DEVICE_NOT_READY;
    const backends::VendorOps& ops = driver_.vendor_ops();
    backends::VendorContext& ctx = driver_.vendor_context();
    const auto c = static_cast<std::uint32_t>(code);
    if (c == backends::VC_SYSTEM_INFORMATION && inout.size() >= backends::SystemInformation::kSize) {
        backends::SystemInformationRecord record{};
        const platform::NTSTATUS status = ops.Vendor_Control(ctx, c, argument, &record);
        std::copy(record.begin(), record.end(), inout.begin());
        return status;
    }
    // One word, two for the system status; none for an empty value.
    std::array<std::uint32_t, 2> words{};
    const std::size_t n = std::min<std::size_t>(inout.size() / 4, words.size());
    for (std::size_t i = 0; i < n; ++i) words[i] = static_cast<std::uint32_t>(platform::get_le(inout, 4 * i, 4));
    const platform::NTSTATUS status = ops.Vendor_Control(ctx, c, argument, n > 0 ? words.data() : nullptr);
    for (std::size_t i = 0; i < n; ++i) platform::put_le(inout, 4 * i, words[i], 4);
    return status;
}

bool ProgramHost::register_block_read(int base_code, std::uint32_t offset, std::span<std::uint8_t> out) {
    std::array<std::uint8_t, 4> base{};
    if (!platform::NT_SUCCESS(Vendor_Control(base_code, 0, base))) return false;
    return services_.machine.read_register_block(platform::get_le(std::span<const std::uint8_t>(base), 0, 4), offset,
                                                 out);
}

ProgramHost::MapResult ProgramHost::map_physical(std::uint64_t physical, std::uint32_t length, int cache,
                                                 std::shared_ptr<MappedMemory>& out) {
    return services_.machine.map(physical, length, cache, out);
}

std::uint32_t ProgramHost::event_connect(std::uint32_t spec_addr, const EventSpec& spec) {
    return events_.connect(spec_addr, spec);
}

std::uint32_t ProgramHost::event_disconnect(std::uint32_t spec_addr) { return events_.disconnect(spec_addr); }

void ProgramHost::event_handler_running(bool running) {
    // A handler stands for code on the interrupt path: the debugger passes
    // it by, and what would wait fails instead.
    file_.run_control().set_in_event_handler(running);
    file_.console().set_no_wait(running);
}

int ProgramHost::background_state() { return file_.console().background_state(); }

std::uint32_t ProgramHost::generator_make(int source, std::uint32_t status_id, std::uint32_t timeout,
                                          std::uint32_t record_addr, std::uint32_t& handle) {
    return events_.make_generator(source, status_id, timeout, record_addr, handle);
}

void ProgramHost::priority_changed(int thread_priority, std::uint8_t irql) {
    // Above the thread priorities the program runs ahead of every thread.
    file_.set_thread_priority(irql > 0 ? kernelc::PriorityLevels::kHighestThread : thread_priority);
}

std::uint8_t ProgramHost::device_irql() const {
    const std::uint8_t sync = driver_.vendor_context().sync_irql;
    return sync != 0 ? sync : platform::FIRST_DEVICE_LEVEL;
}

}  // namespace tarnwick::programs
