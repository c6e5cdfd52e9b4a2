// The chassis of the BIT3 row: a PC without VME of its own, with the
// adapter's PCI card in a PCI slot and its remote card in a VME chassis.
//
//   [device vme]
//   kind = vme-backplane
//
//   [device adapter]
//   kind = bit3-adapter
//   slot = 9                   # PCI place (bus, slot, function keys)
//   csr_address = 0x2020       # jumpers of the remote card
//   pc_window_space = A32      # A24 or A32
//   pc_window_base = 0x80000000
//   irq_levels = 0x7E          # VME levels passed to the PC (bit n: IRQn)
//   request_level = 3
//   dual_port_size = 0         # dual-port RAM (0: none)
//   dual_port_space = A32
//   dual_port_base = 0
//   cable = yes                # the link at start
//   remote_power = yes
//
// The remote card sits on the backplane named by `backplane =` (default vme).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "sim/bit3/adapter.h"
#include "sim/chassis/chassis_devices.h"
#include "sim/chassis/pc_description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"

namespace tarnwick::sim::bit3 {

inline constexpr std::string_view kRow = "BIT3";
inline constexpr uint32_t kAdapterSlot = 9;

// The adapter as a device of the machine; keeps its backplane alive.  Its
// link faults are on offer by name (the chassis tool's `fault NAME`):
// cable-off, cable-on, power-off, power-on, power-cycle, parity, lrc.
class AdapterDevice final : public Device, public InjectableFaults {
public:
    AdapterDevice(std::shared_ptr<vme::Backplane> bus, Machine& machine, AdapterOptions options)
        : bus_(std::move(bus)), adapter_(std::make_unique<Bit3Adapter>(machine.address_map(), *bus_, options)) {}
    Bit3Adapter& adapter() { return *adapter_; }

    std::vector<Fault> faults() const override;
    bool inject(std::string_view name) override;

private:
    std::shared_ptr<vme::Backplane> bus_;  // first: destroyed last
    std::unique_ptr<Bit3Adapter> adapter_;
};

// Adds the bit3-adapter kind to a set of kinds.
void add_adapter_kind(DeviceKinds& kinds);
// The standard kinds, the chassis parts of sim/chassis and bit3-adapter.
DeviceKinds chassis_device_kinds(platform::Clock& clock, bool cycle_log = true);

struct ChassisOptions {
    // Settings of the adapter's section beyond its place (jumpers, link).
    std::string adapter_settings;
    // Description text appended to the chassis (memory boards and the like).
    std::string extra;
};

// Description text of the BIT3 row's chassis: the PC, a backplane (device
// vme) and the adapter (device adapter).
std::string chassis_description(const ChassisOptions& options = {});
// The BIT3 chassis with the VME parts of the built-in chassis (memory
// boards, an interrupter on every level, another master).
std::string default_chassis_description();

struct Chassis {
    std::unique_ptr<Machine> machine;
    chassis::BackplaneDevice* backplane = nullptr;  // the device called vme
    AdapterDevice* device = nullptr;                // the device called adapter
    vme::Backplane& bus() const { return backplane->bus(); }
    Bit3Adapter& adapter() const { return device->adapter(); }
    // A memory board by its device name (null if there is none).
    vme::MemoryBoard* memory(std::string_view name) const;
};

// Builds a machine from description text (throws DescriptionError).
Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source = "chassis",
                      bool cycle_log = true);
Chassis build_chassis(platform::Clock& clock, const ChassisOptions& options = {});
Chassis build_default_chassis(platform::Clock& clock, bool cycle_log = true);

}  // namespace tarnwick::sim::bit3
