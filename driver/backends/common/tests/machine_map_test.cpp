// The scan, the claims and the PCI search on the simulated machine, with the
// resource map written by the HAL into a real registry file.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "driver/backends/common/address_space_scan.h"
#include "driver/backends/common/pci_search.h"
#include "driver/backends/common/resource_claims.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/interrupt.h"
#include "sim/description.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"

namespace tarnwick::backends {
namespace {

namespace fs = std::filesystem;

class MachineMapTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tw-machine-map-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        registry_ = std::make_unique<platform::Registry>(dir_ / "registry.reg");
        map_ = std::make_unique<hal::ResourceMap>(*registry_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void start(std::string_view description) {
        machine_ =
            sim::Machine::build(sim::parse_description(description, "test machine"), sim::standard_device_kinds());
        ASSERT_EQ(map_->publish_machine(*machine_), platform::STATUS_SUCCESS);
        hal_ = std::make_unique<hal::Hal>(*machine_, vectors_, map_.get());
    }
    FreeRange scan() {
        FreeRange r{1, 1};
        EXPECT_EQ(largest_free_range(*registry_, true, r), platform::STATUS_SUCCESS);
        return r;
    }

    fs::path dir_;
    std::unique_ptr<platform::Registry> registry_;
    std::unique_ptr<hal::ResourceMap> map_;
    std::unique_ptr<sim::Machine> machine_;
    platform::InterruptVectors vectors_;
    std::unique_ptr<hal::Hal> hal_;
};

TEST_F(MachineMapTest, RamAndHighClaimLeaveTheMiddle) {
    start(R"([machine]
ram = 1M
[device top]
kind = reserved
base = 0xF0000000
size = 0x10000000
)");
    const FreeRange r = scan();
    EXPECT_EQ(r.first, 0xA0000u);  // the machine keeps A0000h..FFFFFh out of RAM
    EXPECT_EQ(r.last, 0xEFFFFFFFu);
}

TEST_F(MachineMapTest, SplitRangeBridgeSearchAndClaim) {
    start(R"([machine]
ram = 256M
pci_memory = 0xE0000000-0xEFFFFFFF
[device host]
kind = host-bridge
slot = 0
[device bridge-chip]
kind = pci-device
vendor = 0x10E3
device = 0x0148
slot = 12
bar0 = mem32:4K
[device frame-buffer]
kind = reserved
base = 0x50000000
size = 0x1000000
)");
    // RAM, the frame buffer in the middle and the chip's registers high up:
    // the part above the frame buffer is the largest.
    FreeRange r = scan();
    EXPECT_EQ(r.first, 0x51000000u);
    EXPECT_EQ(r.last, 0xDFFFFFFFu);

    const auto slot = find_pci_device(*hal_, 0x10E3, 0x0148);
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot, (PciSlot{0, 12, 0}));
    EXPECT_FALSE(find_pci_device(*hal_, 0x10E3, 0x0000));

    // Claim the registers where firmware put them and a window in the free
    // range: the firmware's own record of the BAR is no other driver's.
    const auto bar0 = hal_->read_pci_config32(0, hal::PciSlotNumber{12, 0}, 0x10);
    ASSERT_TRUE(bar0);
    const std::uint64_t regs = *bar0 & ~0xFu;
    EXPECT_GE(regs, 0xE0000000u);
    hal::FullDescriptor full;
    full.interface_type = hal::InterfaceType::pci;
    full.partials = {hal::PartialDescriptor::memory(0x51000000, 0x60000000, hal::ShareDisposition::driver_exclusive),
                     hal::PartialDescriptor::memory(regs, 0x1000, hal::ShareDisposition::driver_exclusive)};
    ResourceClaims claims(*registry_);
    const ClaimResult c = claims.claim(hal::ResourceList{{full}});
    ASSERT_EQ(c.status, platform::STATUS_SUCCESS);
    EXPECT_FALSE(c.conflict_detected);
    // With the window taken, the stretch between RAM and the frame buffer is
    // the largest left.
    r = scan();
    EXPECT_EQ(r.first, 0x10000000u);
    EXPECT_EQ(r.last, 0x4FFFFFFFu);
    ASSERT_EQ(claims.release(), platform::STATUS_SUCCESS);
    EXPECT_EQ(scan().first, 0x51000000u);
}

}  // namespace
}  // namespace tarnwick::backends
