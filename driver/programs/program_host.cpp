#include "driver/programs/program_host.h"

#include "driver/load/driver.h"
#include "driver/programs/program_file.h"
#include "platform/registry.h"

namespace tarnwick::programs {

namespace {
std::string parameters_key() { return std::string(driver::kServiceKey) + "\\Parameters"; }
}  // namespace

ProgramHost::ProgramHost(ProgramFile& file, driver::Driver& driver, bool registry_writes, std::uint32_t launch_tag)
    : file_(file), driver_(driver), registry_writes_(registry_writes), launch_tag_(launch_tag) {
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
    if (!registry_writes_) return false;
    return platform::NT_SUCCESS(
        driver_.kernel().registry().set_value(parameters_key(), name, platform::RegValue::dword(value)));
}

std::int64_t ProgramHost::perf_counter() { return driver_.kernel().clock().interrupt_time(); }

void ProgramHost::delay(std::int64_t t100ns) {
    if (t100ns > 0) file_.run_control().sleep(t100ns);
}

bool ProgramHost::priority_set_thread(int level) {
    if (level < 1 || level > 31) return false;
    priority_ = level;
    file_.set_thread_priority(level);
    return true;
}

}  // namespace tarnwick::programs
