// Master files on a bridge board through the whole driver: the shared
// transfer tests on two rows (one with the chip behind a PCI-to-PCI bridge),
// the shared event file tests, and what only this back-end shows - transfers across its 2 MB pieces of
// the kernel view, DMA through the same file, the user AM code.

#include <gtest/gtest.h>

#include <charconv>

#include "driver/backends/universe/backend.h"
#include "driver/backends/universe/tests/dispatch_rig.h"
#include "driver/backends/universe/tests/event_rig.h"
#include "driver/transfer/tests/transfer_cases.h"

namespace tarnwick::backends::universe::testing {
namespace {

using namespace platform;
using grammar::VmeSpace;
using transfer::testing::hex;
using transfer::testing::Transfers;

INSTANTIATE_TEST_SUITE_P(Bridge, Transfers, ::testing::Values(bridge_rig("XVME655"), bridge_rig("VMIVME7750")),
                         transfer::testing::rig_name);

using events::testing::EventFilesOnTheBus;
INSTANTIATE_TEST_SUITE_P(Bridge, EventFilesOnTheBus, ::testing::Values(bridge_event_rig("XVME655")),
                         events::testing::event_rig_name);

class BridgeFiles : public ::testing::Test {
protected:
    std::shared_ptr<FileObject> open(std::string_view name) {
        std::shared_ptr<FileObject> f;
        EXPECT_EQ(sys.open_main(name, f), STATUS_SUCCESS) << name;
        return f;
    }
    BridgeRig rig{"XVME655"};
    transfer::testing::TestSystem& sys = rig.system();
};

// The kernel view of segment 0 reaches 2 MB from where the transfer placed
// it; longer transfers go on in further pieces.  A start inside a 4 KB page
// puts the step where no piece size lines up with it.  Written in binary by
// DMA, read back as text by programmed I/O.
TEST_F(BridgeFiles, LongTransfersGoOnAcrossThePieces) {
    constexpr std::uint64_t kAt = 0x9004, kCount = 0x200010;
    const std::string range = hex(kAt) + "#" + hex(kCount);
    std::string data(kCount, '\0');
    for (std::size_t i = 0; i < kCount; ++i) data[i] = static_cast<char>((i * 13 + (i >> 12)) & 0xFF);
    rig.clear(VmeSpace::a32, kAt, kCount);
    auto f = open("\\M\\sEa(" + range + ")t(4)i(MS)f(B)");
    ASSERT_TRUE(f);
    rig.clear_cycles();
    std::uint64_t written = 0;
    ASSERT_EQ(sys.write(f, data, 0, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, kCount);
    const auto far = rig.bytes(VmeSpace::a32, kAt, kCount);
    EXPECT_TRUE(far == transfer::testing::bytes_of(data));
    // The log keeps the newest cycles: the last ones end the range.
    const auto seen = rig.cycles();
    ASSERT_TRUE(seen && !seen->empty());
    EXPECT_EQ(seen->back().address + seen->back().size, kAt + kCount);
    for (const auto& c : *seen) {
        EXPECT_EQ(c.am, transfer::testing::data_am(VmeSpace::a32, false));
        EXPECT_EQ(c.width, 4u);
    }
    sys.close(f);

    auto text = open("\\M\\sEa(" + range + ")t(4)f(H4S)");
    ASSERT_TRUE(text);
    std::string cells;
    ASSERT_EQ(sys.read(text, kCount / 4 * 9, 0, cells), STATUS_SUCCESS);
    ASSERT_EQ(cells.size(), kCount / 4 * 9);
    // Every cell is the far side's longword, little-endian, in eight
    // right-aligned digits and a blank.
    std::size_t wrong = 0;
    for (std::size_t cell = 0; cell < kCount / 4; ++cell) {
        const std::uint32_t v = far[4 * cell] | far[4 * cell + 1] << 8 | far[4 * cell + 2] << 16 |
                                static_cast<std::uint32_t>(far[4 * cell + 3]) << 24;
        const char* at = cells.data() + cell * 9;
        std::size_t lead = 0;
        while (lead < 7 && at[lead] == ' ') ++lead;
        std::uint32_t got = 0;
        const auto [end, ec] = std::from_chars(at + lead, at + 8, got, 16);
        const bool ok =
            ec == std::errc{} && end == at + 8 && at[8] == ' ' && got == v && (lead == 0 || v >> (4 * (8 - lead)) == 0);
        if (!ok && wrong++ < 5) ADD_FAILURE() << "cell " << std::hex << cell << ": " << std::string(at, 9);
    }
    EXPECT_EQ(wrong, 0u);
    sys.close(text);
}

// A file that asks for DMA moves the same bytes as one that does not, with
// and without byte swapping (the engine moves bytes as they lie, so a
// swapped file's bytes are arranged in its bounce buffer).
TEST_F(BridgeFiles, DmaFileAgainstProgrammedIo) {
    constexpr std::uint64_t kAt = 0x20004, kCount = 0x3000;
    const std::string range = hex(kAt) + "#" + hex(kCount);
    std::string data(kCount, '\0');
    for (std::size_t i = 0; i < kCount; ++i) data[i] = static_cast<char>((i * 29 + 5) & 0xFF);
    UniverseState& st = *state_of(sys.driver.vendor_context());
    struct Case {
        const char* width;
        bool swapped;
    };
    for (const Case& c : {Case{"t(4)", false}, Case{"t(4S)", true}, Case{"t(2S)", true}, Case{"", true}}) {
        SCOPED_TRACE(c.width);
        auto dma = open("\\M\\sEa(" + range + ")" + c.width + "i(MS)f(B)");
        auto pio = open("\\M\\sEa(" + range + ")" + c.width + "f(B)");
        ASSERT_TRUE(dma && pio);
        // What programmed I/O puts on the bus is the reference.
        ASSERT_EQ(sys.write(pio, data, 0), STATUS_SUCCESS);
        const auto by_pio = rig.bytes(VmeSpace::a32, kAt, kCount);
        EXPECT_EQ(by_pio == transfer::testing::bytes_of(data), !c.swapped);
        rig.clear(VmeSpace::a32, kAt, kCount);
        st.write(DGCS_DONE_CLR, 1);
        rig.clear_cycles();
        ASSERT_EQ(sys.write(dma, data, 0), STATUS_SUCCESS);
        EXPECT_EQ(st.read(DGCS_DONE), 1u);  // the engine ran
        EXPECT_TRUE(rig.bytes(VmeSpace::a32, kAt, kCount) == by_pio);
        const auto seen = rig.cycles();
        ASSERT_TRUE(seen && !seen->empty());
        for (const auto& cycle : *seen) {
            EXPECT_EQ(cycle.am, transfer::testing::data_am(VmeSpace::a32, false));
            EXPECT_TRUE(cycle.write);
        }
        std::string back;
        ASSERT_EQ(sys.read(dma, kCount, 0, back), STATUS_SUCCESS);
        EXPECT_TRUE(back == data);
        ASSERT_EQ(sys.read(pio, kCount, 0, back), STATUS_SUCCESS);
        EXPECT_TRUE(back == data);
        sys.close(dma);
        sys.close(pio);
    }
}

// v(...) files: a read runs the read-modify-write (the old value to the
// caller, the merge of old and swap bits back, the next swap value into the
// next unit), a write one address-only cycle; either stands for the whole
// transfer.
TEST_F(BridgeFiles, ReadModifyWriteAndAddressOnlyThroughAFile) {
    rig.fill(VmeSpace::a32, 0x20100, std::vector<std::uint8_t>{0x0F, 0, 0, 0, 1, 2, 3, 4});
    auto f = open("\\M\\sEa(20100#8)t(4)v(FFFFFFFF,F,12345678)f(B)");
    ASSERT_TRUE(f);
    rig.clear_cycles();
    std::string got;
    ASSERT_EQ(sys.read(f, 8, 0, got), STATUS_SUCCESS);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.substr(0, 4), std::string("\x0F\0\0\0", 4));
    // Every enabled bit equals the compare bit: the swap value goes in; the
    // next swap value is old AND enable AND compare.
    EXPECT_EQ(rig.bytes(VmeSpace::a32, 0x20100, 8), (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0x0F, 0, 0, 0}));
    auto seen = rig.cycles();
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->size(), 3u);
    const std::pair<std::uint64_t, bool> order[] = {{0x20100, false}, {0x20100, true}, {0x20104, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*seen)[i].address, order[i].first);
        EXPECT_EQ((*seen)[i].write, order[i].second);
        EXPECT_EQ((*seen)[i].am, transfer::testing::data_am(VmeSpace::a32, false));
        EXPECT_EQ((*seen)[i].width, 4u);
    }
    rig.clear_cycles();
    std::uint64_t written = 0;
    ASSERT_EQ(sys.write(f, "abcdefgh", 0, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(rig.bytes(VmeSpace::a32, 0x20100, 8), (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12, 0x0F, 0, 0, 0}));
    const auto log = rig.chassis().bus().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, sim::vme::CycleKind::AddressOnly);
    EXPECT_EQ(log[0].address, 0x20100u);
    sys.close(f);
}

// i(N...): every cycle of the transfer goes to the one VME address, which
// only the later chip's DMA engine can do.
TEST(BridgeSingleAddress, DmaToOneAddressOnTheLaterChipOnly) {
    for (const char* row : {"ESI660", "XVME655"}) {
        SCOPED_TRACE(row);
        BridgeRig rig(row);
        auto& sys = rig.system();
        rig.clear(VmeSpace::a32, 0x20000, 8);
        std::shared_ptr<FileObject> f;
        ASSERT_EQ(sys.open_main("\\M\\sEa(20000#4)t(4)i(NS)f(B)", f), STATUS_SUCCESS);
        rig.clear_cycles();
        std::uint64_t written = 0;
        const NTSTATUS st = sys.write(f, "ABCDEFGHIJKLMNOP", 0, &written);
        const auto seen = rig.cycles();
        ASSERT_TRUE(seen);
        if (row == std::string("XVME655")) {
            EXPECT_EQ(st, STATUS_DEVICE_DATA_ERROR);
            EXPECT_EQ(written, 0u);
            EXPECT_TRUE(sys.said_text("Non-incrementing DMA mode is only available on Universe IIB and later boards."));
            EXPECT_TRUE(seen->empty());
        } else {
            EXPECT_EQ(st, STATUS_SUCCESS);
            EXPECT_EQ(written, 16u);
            // The last longword stays; nothing beyond the address changed.
            EXPECT_EQ(rig.bytes(VmeSpace::a32, 0x20000, 8),
                      transfer::testing::bytes_of(std::string("MNOP\0\0\0\0", 8)));
            ASSERT_EQ(seen->size(), 4u);
            for (const auto& c : *seen) {
                EXPECT_EQ(c.address, 0x20000u);
                EXPECT_EQ(c.width, 4u);
                EXPECT_TRUE(c.write);
            }
        }
        sys.close(f);
    }
}

TEST_F(BridgeFiles, UserAmCodeReachesTheBus) {
    auto f = open("\\M\\sU(14)a(100020#8)t(2)f(B)");
    ASSERT_TRUE(f);
    rig.clear_cycles();
    ASSERT_EQ(sys.write(f, "UserAM!!", 0), STATUS_SUCCESS);
    EXPECT_EQ(rig.bytes(VmeSpace::user_am, 0x100020, 8), transfer::testing::bytes_of("UserAM!!"));
    const auto seen = rig.cycles();
    ASSERT_TRUE(seen && seen->size() == 4u);
    for (const auto& c : *seen) {
        EXPECT_EQ(c.am, 0x14);
        EXPECT_EQ(c.width, 2u);
        EXPECT_TRUE(c.write);
    }
    std::string back;
    ASSERT_EQ(sys.read(f, 8, 0, back), STATUS_SUCCESS);
    EXPECT_EQ(back, "UserAM!!");
    sys.close(f);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing
