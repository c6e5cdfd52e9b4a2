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
        kernel.registry().set_value(kParameters, "SlaveRamBase",
                                    RegValue::dword(static_cast<std::uint32_t>(slave_ram_base)));
        kernel.registry().set_value(kParameters, "SlaveRamLength",
                                    RegValue::dword(static_cast<std::uint32_t>(slave_ram_length)));
        auto m = std::make_unique<RamMachine>();
        machine = m.get();
        return m;
    };
    sys = std::make_unique<transfer::testing::TestSystem>(std::move(o));
    files = install(sys->dispatch, sys->driver);
    bus = std::make_unique<vme::Backplane>(sys->kernel.clock());
    remote = std::make_unique<vme::Master>(*bus, "remote");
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

const grammar::SlavePart& Rig::part(const std::shared_ptr<FileObject>& f) {
    // The lookup is dereferenced unchecked: f must have a request with a slave part.
    return *sys->driver.requests().find(f.get())->slave();
}

}  // namespace tarnwick::slave::testing
