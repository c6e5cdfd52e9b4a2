// The slave window seen from another board: sizes, bases and spaces from
// ports 38h and 3Ah, the local hole the window steps over, the codes it
// answers, byte swapping, and the window switched off.
#include "sim/vme/remote_master.h"
#include "sim/xvme674/tests/fixture.h"

namespace tarnwick::sim::xvme674::testing {
namespace {

class SlaveWindowTest : public BoardTest {
protected:
    std::optional<vme::RemoteMaster> remote_;
    void SetUp() override {
        BoardTest::SetUp();
        remote_.emplace(bus(), "remote");
    }
    vme::RemoteMaster& remote() { return *remote_; }
    void open(uint8_t config, uint8_t base, uint8_t control = port::kSlaveNoSwap) {
        out(port::kSlaveConfig, config);
        out(port::kSlaveBase, base);
        out(port::kSlaveControl, control);
    }
};

TEST_F(SlaveWindowTest, SizeBaseAndSpaceFromThePorts) {
    struct Case {
        uint8_t config;
        uint8_t base;
        vme::Space space;
        uint64_t vme_base;
        uint64_t size;
    };
    const Case cases[] = {
        {port::kSlaveA32 | 0 << port::kSlaveSizeShift, 0x20, vme::Space::A32, 0x20000000, 4 << 20},
        {port::kSlaveA32 | 0x40 | 0 << port::kSlaveSizeShift, 0x20, vme::Space::A32, 0x20400000, 4 << 20},
        {port::kSlaveA32 | 0x40 | 1 << port::kSlaveSizeShift, 0x20, vme::Space::A32, 0x20000000, 8 << 20},
        {port::kSlaveA32 | 2 << port::kSlaveSizeShift, 0x31, vme::Space::A32, 0x31000000, 16 << 20},
        {port::kSlaveA32 | 3 << port::kSlaveSizeShift, 0x31, vme::Space::A32, 0x30000000, 32 << 20},
        {0x80 | 0 << port::kSlaveSizeShift, 0x31, vme::Space::A24, 0x800000, 4 << 20},
        {0x80 | 1 << port::kSlaveSizeShift, 0, vme::Space::A24, 0x800000, 8 << 20},  // up to the end of A24
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vme_base);
        open(c.config, c.base);
        const auto placed = board().slave_placement();
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->space, c.space);
        EXPECT_EQ(placed->base, c.vme_base);
        EXPECT_EQ(placed->size, c.size);
        const uint8_t am = c.space == vme::Space::A32 ? vme::am::kA32SuperData : vme::am::kA24SuperData;
        ASSERT_TRUE(remote().write_value(am, c.vme_base + 0x1000, 4, 0xC0FFEE00 + c.base).ok());
        EXPECT_EQ(read(0x1000, 4), __builtin_bswap32(0xC0FFEE00 + c.base)) << "local 1000h";
        if (c.vme_base + c.size - 1 < vme::space_last(c.space)) {
            EXPECT_EQ(remote().read_value(am, c.vme_base + c.size, 4).status, vme::Status::BusError) << "past the end";
        }
    }
}

TEST_F(SlaveWindowTest, WindowStepsOverTheLocalHole) {
    open(port::kSlaveA32 | 1 << port::kSlaveSizeShift, 0x20);
    constexpr uint8_t am = vme::am::kA32SuperData;
    write(0x9FFFC, 4, 0x44332211);
    write(0x100000, 4, 0x88776655);
    EXPECT_EQ(remote().read_value(am, 0x2009FFFC, 4).value, 0x11223344u) << "below A0000h: local x";
    EXPECT_EQ(remote().read_value(am, 0x200A0000, 4).value, 0x55667788u) << "from A0000h: local x + 60000h";
    // A block across the step lands on both sides.
    std::array<std::byte, 8> out_bytes{};
    for (size_t i = 0; i < 8; ++i) out_bytes[i] = std::byte(0xA0 + i);
    ASSERT_TRUE(remote().write_block(vme::am::kA32SuperBlt, 0x2009FFFC, vme::Width::D32, out_bytes).ok());
    EXPECT_EQ(read(0x9FFFC, 4), 0xA3A2A1A0u);
    EXPECT_EQ(read(0x100000, 4), 0xA7A6A5A4u);
    EXPECT_EQ(read(0xE0000, 1), 0xFFu) << "the paged window (page 0, nothing there) was not touched";
}

TEST_F(SlaveWindowTest, CodesTheWindowAnswers) {
    struct Case {
        uint8_t config_bits;
        bool non_privileged;
        bool program;
    };
    const Case cases[] = {{0, false, false},
                          {port::kSlaveNonPrivileged, true, false},
                          {port::kSlaveProgram, false, true},
                          {port::kSlaveNonPrivileged | port::kSlaveProgram, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.config_bits});
        open(port::kSlaveA32 | c.config_bits, 0x20);
        auto ok = [&](uint8_t am) { return remote().read_value(am, 0x20000000, 4).ok(); };
        EXPECT_TRUE(ok(vme::am::kA32SuperData)) << "supervisory data always";
        EXPECT_EQ(ok(vme::am::kA32NonPrivData), c.non_privileged);
        EXPECT_EQ(ok(vme::am::kA32SuperProgram), c.program);
        EXPECT_EQ(ok(vme::am::kA32NonPrivProgram), c.non_privileged && c.program);
        std::array<std::byte, 8> buf{};
        EXPECT_TRUE(remote().read_block(vme::am::kA32SuperBlt, 0x20000000, vme::Width::D32, buf).ok()) << "BLT";
        EXPECT_FALSE(remote().read_block(vme::am::kA32SuperMblt, 0x20000000, vme::Width::D64, buf).ok()) << "no MBLT";
    }
}

TEST_F(SlaveWindowTest, SwapAndDisable) {
    open(port::kSlaveA32, 0x20, 0);  // enabled, swapping
    constexpr uint8_t am = vme::am::kA32SuperData;
    ASSERT_TRUE(remote().write_value(am, 0x20002000, 4, 0x11223344).ok());
    EXPECT_EQ(read(0x2000, 4), 0x11223344u) << "each beat's bytes reversed: the number keeps its value";
    ASSERT_TRUE(remote().write_value(am, 0x20002010, 2, 0xABCD).ok());
    EXPECT_EQ(read(0x2010, 2), 0xABCDu);
    EXPECT_EQ(remote().read_value(am, 0x20002000, 4).value, 0x11223344u);
    out(port::kSlaveControl, port::kSlaveDisabled | port::kSlaveNoSwap);
    EXPECT_FALSE(board().slave_placement());
    EXPECT_EQ(remote().read_value(am, 0x20002000, 4).status, vme::Status::BusError);
}

}  // namespace
}  // namespace tarnwick::sim::xvme674::testing
