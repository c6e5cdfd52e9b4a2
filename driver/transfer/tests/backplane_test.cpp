// Master files on the simulated VME backplane: what the driver writes is
// checked by another master on the bus, and a cycle nobody answers is a bus
// error.

#include <gtest/gtest.h>

#include "driver/transfer/tests/backplane_row.h"
#include "driver/transfer/tests/test_system.h"
#include "sim/vme/address_modifier.h"
#include "sim/vme/memory_board.h"

namespace tarnwick::transfer::testing {
namespace {

using namespace platform;
namespace vme = sim::vme;
namespace am = sim::vme::am;

class OnTheBackplane : public ::testing::Test {
protected:
    OnTheBackplane()
        : sys({}, kBackplaneModel),
          bus(sys.kernel.clock()),
          board(bus, {.name = "board", .space = vme::Space::A24, .base = 0x100000, .size = 0x1000}),
          ours(bus, "bridge"),
          remote(bus, "remote") {
        set_backplane_master(&ours);
    }
    ~OnTheBackplane() override { set_backplane_master(nullptr); }

    TestSystem sys;
    vme::Backplane bus;
    vme::MemoryBoard board;
    vme::Master ours;
    vme::Master remote;
};

TEST_F(OnTheBackplane, WritesReachTheBoardAndReadBack) {
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_main("\\M\\sSa(100010#8)t(2)f(H2S)", f), STATUS_SUCCESS);
    ASSERT_EQ(sys.write(f, "BEEF 1234   77    0 ", 0), STATUS_SUCCESS);
    // Cells are little-endian in VME address order.
    const vme::Result r = remote.read_value(am::kA24NonPrivData, 0x100010, 4);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, 0xEFBE3412u);
    EXPECT_EQ(board.peek(0x14, 2), 0x7700u);
    std::string text;
    ASSERT_EQ(sys.read(f, 100, 0, text), STATUS_SUCCESS);
    EXPECT_EQ(text, "BEEF 1234   77    0 ");
    sys.close(f);
}

TEST_F(OnTheBackplane, EmptySpaceIsABusError) {
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_main("\\M\\sSa(100ff8#10)t(1)e(S)", f), STATUS_SUCCESS);
    std::uint64_t written = 0;
    EXPECT_EQ(sys.write(f, "ABCDEFGHIJKLMNOP", 0, &written), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(written, 8u);  // the board ends at 101000h
    EXPECT_TRUE(sys.said_text("VME File I/O Bus error near VME A24 Standard 100FF8h during write cycle"));
    EXPECT_EQ(board.peek(0xFF8, 8), 0x4142434445464748u);
    // Without error handling the cycles are not checked: the pass succeeds.
    std::shared_ptr<FileObject> quiet;
    ASSERT_EQ(sys.open_main("\\M\\sSa(100ff8#10)t(1)e(N)", quiet), STATUS_SUCCESS);
    std::string got;
    EXPECT_EQ(sys.read(quiet, 16, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(got.substr(0, 8), "ABCDEFGH");
    sys.close(quiet);
    sys.close(f);
}

}  // namespace
}  // namespace tarnwick::transfer::testing
