// The XVME-674 through the whole driver: the shared transfer tests, master
// files through the paged and direct windows, a mapped paged window with a
// file transfer at once, slave files reached by another board, event files
// completed by the board's interrupts.

#include <gtest/gtest.h>

#include "driver/backends/xvme674/tests/driver_rig.h"
#include "driver/backends/xvme674/tests/fixture.h"
#include "driver/events/event_record.h"
#include "driver/events/events.h"
#include "driver/events/tests/event_row.h"
#include "driver/mapped/mapped_files.h"
#include "driver/slave/assignments.h"
#include "driver/slave/slave_files.h"
#include "driver/transfer/tests/transfer_cases.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::xvme674::testing {
namespace {

using namespace platform;
using grammar::VmeSpace;
using transfer::testing::bytes_of;
using transfer::testing::hex;
using transfer::testing::Transfers;
using File = std::shared_ptr<FileObject>;
namespace am = sim::vme::am;

INSTANTIATE_TEST_SUITE_P(Xvme674, Transfers, ::testing::Values(xvme674_rig()), transfer::testing::rig_name);

class Files : public ::testing::Test {
protected:
    File open(std::string_view name) {
        File f;
        EXPECT_EQ(sys.open_main(name, f), STATUS_SUCCESS) << name;
        return f;
    }
    DriverRig rig;
    transfer::testing::TestSystem& sys = rig.system();
};

// Files through each window, across the paged window's pages.
TEST_F(Files, EveryWindowAndAcrossPages) {
    struct Case {
        const char* space;
        VmeSpace vme_space;
        std::uint64_t at;
        std::size_t count;
    };
    const Case cases[] = {
        {"E", VmeSpace::a32, 0xFFF0, 0x20020},      // paged, four pages
        {"E", VmeSpace::a32, 0x40000FF8, 0x10010},  // direct
        {"S", VmeSpace::a24, 0xFFF0, 0x20},
        {"I", VmeSpace::a16, 0x7F0, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.at));
        std::string data(c.count, '\0');
        for (std::size_t i = 0; i < c.count; ++i) data[i] = static_cast<char>((i * 31 + c.at) & 0xFF);
        auto f = open(std::string("\\M\\s") + c.space + "a(" + hex(c.at) + "#" + hex(c.count) + ")t(4)f(B)");
        ASSERT_TRUE(f);
        std::uint64_t written = 0;
        ASSERT_EQ(sys.write(f, data, 0, &written), STATUS_SUCCESS);
        EXPECT_EQ(written, c.count);
        EXPECT_TRUE(rig.bytes(c.vme_space, c.at, c.count) == bytes_of(data));
        std::string back;
        ASSERT_EQ(sys.read(f, c.count, 0, back), STATUS_SUCCESS);
        EXPECT_TRUE(back == data);
        sys.close(f);
    }
}

// A kernel opener's mapped file in the paged window holds its page while a
// master file elsewhere is refused; stores through the window land there.
TEST_F(Files, MappedPageAndAFileTransferAtOnce) {
    auto mapped = mapped::install(sys.dispatch, sys.driver);
    File window;
    ASSERT_EQ(sys.open_main("\\V\\sEa(20000#1000)t(1)", window, {}, true), STATUS_SUCCESS) << sys.said.back();
    const grammar::Request* record = sys.driver.requests().find(window.get());
    ASSERT_TRUE(record && record->master() && record->master()->window.system_view);
    const hal::IoSpace& view = *record->master()->window.system_view;
    std::uint8_t marker = 0;
    rig.chassis().board->set_port_observer([&](unsigned offset, std::uint8_t) {
        if (offset == model::kPageLow || offset == model::kPageHigh) hal::write_register_uchar(view.at(0x20), ++marker);
    });
    auto far = open("\\M\\sEa(50000#100)t(4)f(B)");
    auto near = open("\\M\\sEa(20800#100)t(4)f(B)");
    EXPECT_EQ(sys.write(far, std::string(0x100, 'f'), 0), STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(
        sys.said_text("The 674 paged window is mapped at 20000h - 2FFFFh, a file transfer to 50000h can't move "
                      "it until that map is closed."));
    EXPECT_EQ(sys.write(near, std::string(0x100, 'n'), 0), STATUS_SUCCESS);
    hal::write_register_uchar(view.at(0x20), ++marker);
    rig.chassis().board->set_port_observer(nullptr);
    EXPECT_EQ(rig.bytes(VmeSpace::a32, 0x20020, 1), std::vector<std::uint8_t>{marker});
    EXPECT_EQ(rig.bytes(VmeSpace::a32, 0x50000, 0x100), std::vector<std::uint8_t>(0x100, 0));
    EXPECT_EQ(rig.bytes(VmeSpace::a32, 0x20800, 0x100), std::vector<std::uint8_t>(0x100, 'n'));
    sys.close(window);
    EXPECT_EQ(sys.write(far, std::string(0x100, 'f'), 0), STATUS_SUCCESS);
    sys.close(far);
    sys.close(near);
}

// ---- slave files

// Slave RAM in the top 8 MB of the board's 32 MB makes a 32 MB window; the
// firmware left its base at 20000000h.
RigOptions slave_options() {
    RigOptions o;
    o.memories = " ";  // no memory boards: the window covers 32 MB of the space
    o.slave_ram_base = 0x1800000;
    o.slave_ram_length = 0x800000;
    o.slave_base = 0x20;
    return o;
}

class SlaveFiles : public ::testing::Test {
protected:
    void SetUp() override {
        files = slave::install(sys.dispatch, sys.driver);
        remote = std::make_unique<sim::vme::RemoteMaster>(rig.bus(), "remote");
    }
    void TearDown() override { remote.reset(); }
    slave::SlaveMemoryAssignments first_read(const File& f) {
        std::string raw;
        EXPECT_EQ(sys.read(f, slave::SlaveMemoryAssignments::kWideSize, 0, raw), STATUS_SUCCESS);
        return slave::SlaveMemoryAssignments::decode(
            std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    }
    std::uint32_t control(std::uint32_t code) {
        std::uint32_t v = 0;
        EXPECT_EQ(Vendor_Control(sys.driver.vendor_context(), code, 0, &v), STATUS_SUCCESS);
        return v;
    }

    DriverRig rig{slave_options()};
    transfer::testing::TestSystem& sys = rig.system();
    std::shared_ptr<slave::SlaveFiles> files;
    std::unique_ptr<sim::vme::RemoteMaster> remote;
};

TEST_F(SlaveFiles, AnotherBoardReachesTheOfferedMemory) {
    File f;
    ASSERT_EQ(sys.open_main("\\S\\sEa(#10000)", f), STATUS_SUCCESS);
    const slave::SlaveMemoryAssignments a = first_read(f);
    // The window sits at the firmware's base; the memory from the slave
    // RAM's top, at its place in the window's layout (the hole skipped).
    EXPECT_EQ(a.vme_low, 0x20000000u + 0x1FF0000u - 0x60000u);
    const auto placed = rig.chassis().board->slave_placement();
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->base, 0x20000000u);
    EXPECT_EQ(placed->size, 32u << 20);
    ASSERT_TRUE(remote->write_value(am::kA32SuperData, a.vme_user_offset + 0x10, 4, 0x11223344).ok());
    std::string got;
    ASSERT_EQ(sys.read(f, 4, 0x10, got), STATUS_SUCCESS);
    EXPECT_EQ(got, std::string("\x11\x22\x33\x44", 4)) << "bytes keep their addresses";
    ASSERT_EQ(sys.write(f, "from us", 0x40), STATUS_SUCCESS);
    EXPECT_EQ(remote->read_value(am::kA32NonPrivData, a.vme_user_offset + 0x40, 4).value, 0x66726F6Du);  // "from"
    EXPECT_EQ(control(VC_SLAVE_ACTIVE), 1u);
    sys.close(f);
    EXPECT_EQ(control(VC_SLAVE_ACTIVE), 0u);
    EXPECT_FALSE(rig.chassis().board->slave_placement()) << "switched off with its last user";
    EXPECT_EQ(remote->read_value(am::kA32SuperData, a.vme_user_offset, 4).status, sim::vme::Status::BusError);
}

TEST_F(SlaveFiles, CodesTheWindowTakes) {
    File f;
    ASSERT_EQ(sys.open_main("\\S\\sEcScDa(#100)", f), STATUS_SUCCESS);
    const auto a = first_read(f);
    EXPECT_TRUE(remote->read_value(am::kA32SuperData, a.vme_user_offset, 4).ok());
    EXPECT_FALSE(remote->read_value(am::kA32NonPrivData, a.vme_user_offset, 4).ok());
    EXPECT_FALSE(remote->read_value(am::kA32SuperProgram, a.vme_user_offset, 4).ok());
    // A second offer must agree with the window's cycles and space.
    File other;
    EXPECT_NE(sys.open_main("\\S\\sEa(#100)", other), STATUS_SUCCESS);
    EXPECT_TRUE(
        sys.said_text("Can only offer slave memory in one swap mode/cycle type on the 674, this is not "
                      "compatible with an existing request."));
    EXPECT_NE(sys.open_main("\\S\\sScScDa(#100)", other), STATUS_SUCCESS);
    EXPECT_TRUE(
        sys.said_text("Can only offer slave memory in one VME space on the 674, this is not compatible with "
                      "an existing request."));
    // One like it shares the window (and its memory).
    File same;
    ASSERT_EQ(sys.open_main("\\S\\sEcScDa(#100)", same), STATUS_SUCCESS);
    EXPECT_EQ(first_read(same).vme_low, a.vme_low);
    EXPECT_EQ(control(VC_SLAVE_ACTIVE), 1u);
}

TEST_F(SlaveFiles, RefusalsNameTheirReason) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"\\S\\sIa(#100)", "The 674 can't support A16 Short-I/O slave memory"},
        {"\\S\\sEcVa(#100)", "The 674 must offer at least supervisory cycles for slave memory."},
        {"\\S\\sEcGa(#100)", "The 674 must offer at least data cycles for slave memory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        EXPECT_NE(sys.open_main(c.name, f), STATUS_SUCCESS);
        EXPECT_TRUE(sys.said_text(c.message));
    }
}

// ---- event files

class EventFiles : public ::testing::Test {
protected:
    std::shared_ptr<Irp> start_read(const File& f) {
        return events::testing::send_io(sys, f, MajorFunction::Read, std::vector<std::byte>(events::kEventRecordSize));
    }
    events::EventRecord record(const Irp& irp) {
        std::array<std::uint8_t, events::kEventRecordSize> b{};
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(irp.storage[i]);
        return events::EventRecord::decode(b);
    }
    void settle() {
        sys.hal.interrupt_controller().wait_idle();
        sys.kernel.dpcs().drain();
    }

    DriverRig rig;
    transfer::testing::TestSystem& sys = rig.system();
    std::unique_ptr<events::Events> events = events::install(sys.dispatch, sys.driver);
};

TEST_F(EventFiles, VmeLevelCompletesAReadWithItsStatusId) {
    File f;
    ASSERT_EQ(sys.open_main("\\H\\I(5)T(100000000)", f), STATUS_SUCCESS);
    auto read = start_read(f);
    EXPECT_FALSE(read->completed());
    sim::vme::Interrupter io(rig.bus(), sim::vme::InterrupterOptions{"io", 5});
    ASSERT_TRUE(io.request(5, 0x5C));
    settle();
    ASSERT_TRUE(read->completed());
    const events::EventRecord r = record(*read);
    EXPECT_EQ(r.status, events::kStatusOk);
    EXPECT_EQ(r.event, 5);
    EXPECT_EQ(r.information, 0x5Cu);
    EXPECT_FALSE(rig.bus().irq(5)) << "acknowledged";
    sys.close(f);
}

// An ACFAIL that stays asserted counts once for the event file.
TEST_F(EventFiles, StuckAcfailCountsOnce) {
    File f;
    ASSERT_EQ(sys.open_main("\\H\\I(8)T(100000000)", f), STATUS_SUCCESS);
    auto read = start_read(f);
    sim::vme::LineDriver power(rig.bus(), sim::vme::Line::Acfail);
    power.set(true);
    settle();
    ASSERT_TRUE(read->completed());
    EXPECT_EQ(record(*read).number_of_events, 1u);
    auto second = start_read(f);
    sys.kernel.advance_and_run(to_units(std::chrono::seconds(3)));
    settle();
    EXPECT_FALSE(second->completed()) << "still asserted: no second occurrence";
    power.set(false);
    sys.kernel.advance_and_run(to_units(std::chrono::seconds(1)));
    power.set(true);
    settle();
    ASSERT_TRUE(second->completed());
    EXPECT_EQ(record(*second).number_of_events, 2u);
    sys.close(f);
}

}  // namespace
}  // namespace tarnwick::backends::xvme674::testing
