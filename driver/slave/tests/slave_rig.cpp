/*
 * Builds a driver system with slave files on a simulated bus and gives tests byte access from the
 * bus side. The constructor puts the slave RAM parameters in the registry while the machine is
 * being made, then installs the handler, creates the bus and hands it with the machine's memory to
 * the row's shared state. That state is global, so one rig at a time can use it.
 */
#include "driver/slave/tests/slave_rig.h"

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace tarnwick::slave::testing {

using namespace platform;
namespace vme = sim::vme;

namespace {
const std::string kParameters = std::string(driver::kServiceKey) + "\\Parameters";
}

Rig::Rig(std::uint64_t slave_ram_length, std::uint64_t slave_ram_base) {
    transfer::testing::SystemOptions o;
    o.model = std::string(kSlaveModel);
    o.rows = slave_rows();
    o.machine = [this, slave_ram_length, slave_ram_base](Kernel& kernel) {
        // Both values are stored as 32-bit registry values, so a base or length of 4 GiB or more
        // would lose its high bits.
        kernel.registry().set_value(kParameters, "SlaveRamBase", RegValue::dword(static_cast<std::uint32_t>(slave_ram_base)));
        kernel.registry().set_value(kParameters, "SlaveRamLength",
                                    RegValue::dword(static_cast<std::uint32_t>(slave_ram_length)));
        auto m = std::make_unique<RamMachine>();
        // Only a raw pointer is kept, because ownership passes to the caller of this function.
        machine = m.get();
        return m;
    };
    sys = std::make_unique<transfer::testing::TestSystem>(std::move(o));
    files = install(sys->dispatch, sys->driver);
    bus = std::make_unique<vme::Backplane>(sys->kernel.clock());
    remote = std::make_unique<vme::Master>(*bus, "remote");
    // Has to follow the system's construction, because the callback above is what sets machine.
    reset_slave_bus(bus.get(), &machine->address_map());
}

Rig::~Rig() {
    // The bus runs on the system's clock: it goes first, with the windows
    // the row mapped on it.
    files.reset();
    // Also nulls the row's pointers, so that a later offer is refused instead of reaching a
    // destroyed bus.
    reset_slave_bus(nullptr, nullptr);
    remote.reset();
    bus.reset();
    sys.reset();
}

NTSTATUS Rig::open(std::string_view name, std::shared_ptr<FileObject>& f, bool kernel, transfer::testing::User who) {
    return sys->open_main(name, f, who, kernel);
}

SlaveMemoryAssignments Rig::first_read(const std::shared_ptr<FileObject>& f, std::size_t length) {
    std::string got;
    EXPECT_EQ(sys->read(f, length, 0, got), STATUS_SUCCESS);
    return SlaveMemoryAssignments::decode(std::span(reinterpret_cast<const std::uint8_t*>(got.data()), got.size()));
}

const grammar::SlavePart& Rig::part(const std::shared_ptr<FileObject>& f) {
    // The lookup is dereferenced unchecked: f must have a request with a slave part.
    return *sys->driver.requests().find(f.get())->slave();
}

std::string Rig::remote_read(std::uint8_t code, std::uint64_t address, std::size_t n, bool* ok) {
    std::string out(n, '\0');
    bool all = true;
    // The read stands left of &&, so the remaining bytes are still tried after one has failed.
    for (std::size_t i = 0; i < n; ++i)
        all = remote->read(code, address + i, std::as_writable_bytes(std::span(out).subspan(i, 1))).ok() && all;
    if (ok) *ok = all;
    return out;
}

bool Rig::remote_write(std::uint8_t code, std::uint64_t address, std::string_view text) {
    bool all = true;
    for (std::size_t i = 0; i < text.size(); ++i)
        all = remote->write(code, address + i, std::as_bytes(std::span(text).subspan(i, 1))).ok() && all;
    return all;
}

std::string Rig::said_all() const {
    std::string all;
    for (const auto& s : sys->said) all += s + "\n";
    return all;
}

}  // namespace tarnwick::slave::testing
