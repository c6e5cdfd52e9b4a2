// The adapter's PCI function and I/O registers: the register table against
// the register map it is generated from, identity and BAR sizes through
// configuration mechanism #1, and each register's access kinds.
#include <fstream>
#include <sstream>

#include "sim/bit3/register_table.h"
#include "sim/bit3/tests/fixture.h"

namespace tarnwick::sim::bit3::testing {
namespace {

TEST(RegisterTable, AgreesWithTheRegisterMap) {
    std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/sim/bit3/register_map.tsv");
    std::string line;
    std::getline(in, line);
    unsigned fields = 0;
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        std::string name, off, width, field, msb, lsb, access;
        for (std::string* s : {&name, &off, &width, &field, &msb, &lsb, &access}) std::getline(cols, *s, '\t');
        const RegisterInfo* r = find_register(name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->offset, std::stoul(off, nullptr, 16)) << name;
        EXPECT_EQ(r->size * 8u, std::stoul(width)) << name;
        const unsigned hi = std::stoul(msb), lo = std::stoul(lsb);
        const uint32_t m = static_cast<uint32_t>(((1ull << (hi - lo + 1)) - 1) << lo);
        const uint32_t kind = access == "RW"    ? r->read_write
                              : access == "RO"  ? r->read_only
                              : access == "WO"  ? r->write_only
                              : access == "RW1" ? r->command
                                                : 0;
        EXPECT_EQ(kind & m, m) << name << "." << field << " " << access;
        ++fields;
    }
    EXPECT_GT(fields, 30u) << "the register map was not read";
    EXPECT_EQ(find_register_at(0x08, true)->name, std::string("REM_CMD1"));
    EXPECT_EQ(find_register_at(0x08, false)->name, std::string("REM_STATUS"));
    EXPECT_EQ(find_register_at(0x0F, false)->name, std::string("REM_IACK"));
    EXPECT_EQ(find_register_at(0x05, false), nullptr);
}

TEST_F(AdapterTest, PciIdentityAndRegions) {
    EXPECT_EQ(config(0x00), 0x0001108Au);
    EXPECT_EQ(config(0x08) >> 8, 0x068000u);
    EXPECT_EQ(config(0x3C) >> 8 & 0xFF, 1u) << "INTA#";
    EXPECT_EQ(config(0x04) >> 16 & 0x0600, 0x0200u) << "medium DEVSEL";
    EXPECT_EQ(machine().cpu_model(), "BIT3");
    // Sizes by writing all ones: BAR0 32 bytes of I/O, BAR2 64 KB and BAR3
    // 32 MB of memory, the others absent.
    const uint32_t sizes[6] = {0xFFFFFFE1u, 0, 0xFFFF0000u, 0xFE000000u, 0, 0};
    for (unsigned bar = 0; bar < 6; ++bar) {
        const uint32_t off = 0x10 + 4 * bar;
        const uint32_t before = config(off);
        set_config(off, 0xFFFFFFFFu);
        EXPECT_EQ(config(off), sizes[bar]) << "BAR" << bar;
        set_config(off, before);
    }
    EXPECT_NE(io_base(), 0u);
    EXPECT_EQ(window_base() % reg::kWindowSize, 0u);
}

// Register behaviour by access kind: what a write of all ones and then of
// zeros leaves in each register that only stores bits.
TEST_F(AdapterTest, PlainRegistersKeepTheirWritableBits) {
    struct Case {
        uint32_t offset;
        uint8_t after_ones;
    } cases[] = {
        {reg::LOC_INT_CTRL, 0x67},
        {reg::LOC_CMD2, 0x01},
        {reg::LOC_CMD1, reg::kCmd1SendPt},
        {reg::DMA_CMD, 0x70},
        {reg::DMA_STATUS, 0x80},
        {reg::DMA_COUNT + 3, 0x00},
        {reg::DMA_COUNT, 0xFF},
        {reg::DMA_LOCAL_ADDR + 3, 0xFF},
        {0x05, 0x00},
        {0x12, 0x00},
    };
    for (const Case& c : cases) {
        out(c.offset, 0xFF);
        EXPECT_EQ(in(c.offset), c.after_ones) << std::hex << c.offset;
        out(c.offset, 0x00);
        EXPECT_EQ(in(c.offset), 0) << std::hex << c.offset;
    }
    out(reg::LOC_STATUS, 0xFF);
    EXPECT_EQ(in(reg::LOC_STATUS), 0) << "read only";
    EXPECT_EQ(in(reg::REM_CARD_ID), reg::kVmeAdapterId);
    // A longword access covers four byte registers.
    machine().ports().out(io_base() + reg::DMA_REMOTE_ADDR, 4, 0x12345678);
    EXPECT_EQ(in(reg::DMA_REMOTE_ADDR, 4), 0x12345678u);
    EXPECT_EQ(in(reg::DMA_REMOTE_ADDR + 1), 0x56);
}

TEST_F(AdapterTest, MapRegistersTakeLongwordWrites) {
    for (unsigned i : {0u, 8191u, 8192u, 16383u}) EXPECT_EQ(adapter().map_register(i), reg::kMapInvalid);
    map(5, 0xABCDE248u);
    EXPECT_EQ(adapter().map_register(5), 0xABCDE248u);
    EXPECT_EQ(machine().memory().read(map_base() + 20, 4), 0xABCDE248u);
    EXPECT_EQ(machine().memory().read(map_base() + 22, 2), 0xABCDu);
    machine().memory().write(map_base() + 20, 2, 0);
    EXPECT_EQ(adapter().map_register(5), 0xABCDE248u);
    EXPECT_EQ(adapter().ignored_writes(), 1u);
    machine().memory().write(map_base() + 0xFFFC, 4, 7);
    EXPECT_EQ(adapter().map_register(16383), 7u);
}

}  // namespace
}  // namespace tarnwick::sim::bit3::testing
