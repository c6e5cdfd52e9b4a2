// The BIT3 row through the whole driver: the shared master transfer, slave
// file and event file tests (slave memory through the remote card's
// window, VME levels acknowledged through it), the driver's load and
// shutdown, the programmed interrupt as event 12, and a power cycle of the
// VME chassis put right by the status timer while files stay open.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "driver/backends/bit3/tests/driver_rig.h"
#include "driver/events/event_record.h"
#include "driver/events/tests/event_row.h"
#include "driver/mapped/le.h"
#include "driver/mapped/mapped_files.h"
#include "driver/mapped/mapping_record.h"
#include "driver/mapped/tests/grant_view.h"
#include "driver/transfer/tests/transfer_cases.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::backends::bit3::testing {
namespace {

using platform::FileObject;
using platform::STATUS_SUCCESS;
using transfer::testing::Transfers;
namespace am = sim::vme::am;

using events::testing::EventFilesOnTheBus;
using slave::testing::SlaveFilesOnTheBus;

INSTANTIATE_TEST_SUITE_P(Bit3, Transfers, ::testing::Values(driver_rig()), transfer::testing::rig_name);
INSTANTIATE_TEST_SUITE_P(Bit3, SlaveFilesOnTheBus, ::testing::Values(driver_slave_rig()),
                         slave::testing::slave_rig_name);
INSTANTIATE_TEST_SUITE_P(Bit3, EventFilesOnTheBus, ::testing::Values(driver_event_rig()),
                         events::testing::event_rig_name);

events::EventRecord record_of(const platform::Irp& irp) {
    std::array<std::uint8_t, events::kEventRecordSize> b{};
    for (std::size_t i = 0; i < b.size() && i < irp.storage.size(); ++i)
        b[i] = static_cast<std::uint8_t>(irp.storage[i]);
    return events::EventRecord::decode(b);
}

TEST(Bit3Driver, LoadsAndShutsDown) {
    auto rig = std::make_unique<DriverRig>();
    Bit3State& st = rig->state();
    EXPECT_NE(st.instance, 0u);
    EXPECT_EQ(rig->system().driver.current_model()->name, u"BIT3");
    rig->system().driver.shutdown();
    EXPECT_EQ(st.instance, 0u);
}

TEST(Bit3Driver, ProgrammedInterruptIsTheLocalSoftwareInterrupt) {
    DriverRig rig;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.system().open_main("\\H\\I(12)T(100000000)", f), STATUS_SUCCESS);
    auto read = events::testing::send_io(rig.system(), f, platform::MajorFunction::Read,
                                         std::vector<std::byte>(events::kEventRecordSize));
    ASSERT_TRUE(rig.remote().write_value(am::kA16NonPriv, 0x2020, 1, 0x80).ok());
    rig.deliver();
    ASSERT_TRUE(read->completed());
    EXPECT_EQ(record_of(*read).event, 12u);
    rig.system().close(f);
}

// A user-mode opener of a mapped file gets a grant of the memory board
// behind the window's pages: its stores land on the far side's memory.
TEST(Bit3Driver, MappedWindowIsGrantedTheBoardBehindItsPages) {
    DriverRig rig;
    auto files = mapped::install(rig.system().dispatch, rig.system().driver);
    const transfer::testing::User me{static_cast<std::uint32_t>(::getuid()), static_cast<std::uint32_t>(::getgid()),
                                     ::getpid(), ::gettid()};
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.system().open_main("\\V\\sEa(9000#2000)t(4)", f, me), STATUS_SUCCESS);
    std::string record;
    ASSERT_EQ(rig.system().read(f, mapped::kLinuxRecordSize, 0, record), STATUS_SUCCESS);
    const std::uint64_t token = mapped::get_le64(std::as_bytes(std::span(record)), 24);
    auto grant = rig.system().dispatch.caller_mappings().claim(token, me.uid, me.pid);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->length, 0x2000u);
    mapped::testing::GrantView view(*grant, PROT_READ | PROT_WRITE);
    ASSERT_NE(view.base, nullptr);
    std::memcpy(view.bytes() + 0x1FFC, "Bit3", 4);
    EXPECT_EQ(rig.bytes(grammar::VmeSpace::a32, 0xAFFC, 4), transfer::testing::bytes_of("Bit3"));
    rig.system().close(f);
}

// The VME chassis loses power while a master file is open: transfers fail
// until the status timer has reset the remote card and set it up again.
TEST(Bit3Driver, PowerCycleWhileFilesAreOpen) {
    DriverRig rig;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.system().open_main("\\M\\sEa(a000#100)t(4)f(B)", f), STATUS_SUCCESS);
    ASSERT_EQ(rig.system().write(f, "before", 0), STATUS_SUCCESS);
    rig.adapter().set_remote_power(false);
    EXPECT_NE(rig.system().write(f, "during", 0), STATUS_SUCCESS);
    EXPECT_TRUE(rig.system().said_text("Couldn't detect VME side of Bit3 (cable or VME chassis off?)"));
    rig.adapter().set_remote_power(true);
    rig.settle();
    rig.settle();
    rig.settle();
    EXPECT_TRUE(rig.system().said_text("Bit3 VME Interface Restored."));
    ASSERT_EQ(rig.system().write(f, "after", 0), STATUS_SUCCESS);
    EXPECT_EQ(rig.bytes(grammar::VmeSpace::a32, 0xA000, 5), transfer::testing::bytes_of("after"));
    rig.system().close(f);
}

}  // namespace
}  // namespace tarnwick::backends::bit3::testing
