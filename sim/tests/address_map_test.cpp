#include <gtest/gtest.h>
#include <sys/mman.h>

#include "sim/tests/test_machines.h"

namespace tarnwick::sim {
namespace {

TEST(AddressMap, RamKeepsEveryWidthLittleEndianAndSkipsTheLegacyHole) {
    auto m = Machine::build_default();
    auto& mem = m->memory();
    mem.write(0x200000, 8, 0x0807060504030201ull);
    struct Case {
        uint64_t addr;
        unsigned size;
        uint64_t expect;
    } cases[] = {{0x200000, 1, 0x01},       {0x200001, 1, 0x02},       {0x200002, 2, 0x0403},
                 {0x200004, 4, 0x08070605}, {0x200003, 4, 0x07060504}, {0x200000, 8, 0x0807060504030201ull}};
    for (const auto& c : cases) EXPECT_EQ(mem.read(c.addr, c.size), c.expect) << c.addr << "/" << c.size;

    const auto ram = mem.ram_ranges();
    ASSERT_EQ(ram.size(), 2u);
    EXPECT_EQ(ram[0], (hal::AddressRange{0, 0xA0000}));
    EXPECT_EQ(ram[1], (hal::AddressRange{0x100000, (256ull << 20) - 0x100000}));
    // The BIOS ROM answers in the hole and ignores writes; RAM is not behind it.
    mem.write(0xF0000, 2, 0x1234);
    EXPECT_EQ(mem.read(0xF0000, 2), 0xFFFFu);
    // Video memory keeps what is written.
    mem.write(0xB8000, 2, 0x0741);
    EXPECT_EQ(mem.read(0xB8000, 2), 0x0741u);
}

TEST(AddressMap, EmptySpaceReadsAllOnesAndCountsTheAccess) {
    auto m = Machine::build_default();
    const uint64_t before = m->address_map().unclaimed_accesses();
    EXPECT_EQ(m->memory().read(0x80000000u, 4), 0xFFFFFFFFu);
    m->memory().write(0x80000000u, 4, 0);
    EXPECT_EQ(m->memory().read(0x80000000u, 1), 0xFFu);
    EXPECT_EQ(m->address_map().unclaimed_accesses(), before + 3);
    EXPECT_EQ(m->memory().map(0, 0), nullptr);
    EXPECT_EQ(m->memory().map(~0ull - 1, 4), nullptr);
    EXPECT_NE(m->memory().map(~0ull - 3, 4), nullptr);
}

TEST(AddressMap, MmioCallbacksSeeOffsetsWidthsAndValues) {
    MachineConfig cfg;
    cfg.ram_size = 16 << 20;
    Machine m(cfg);
    struct Access {
        bool write;
        uint64_t offset;
        unsigned size;
        uint64_t value;
    };
    std::vector<Access> log;
    CallbackTarget regs(
        [&](uint64_t off, unsigned size) {
            log.push_back({false, off, size, 0});
            return 0xA5A5A5A5A5A5A5A5ull;
        },
        [&](uint64_t off, unsigned size, uint64_t v) {
            log.push_back({true, off, size, v});
        });
    m.add_memory_range(hal::AddressRange{0xD0000000u, 0x1000}, regs, 0x100);
    EXPECT_EQ(m.memory().read(0xD0000010u, 2), 0xA5A5u);
    m.memory().write(0xD0000FFCu, 4, 0x12345678u);
    // An access running past the end goes byte by byte, the bytes beyond
    // to nobody.
    EXPECT_EQ(m.memory().read(0xD0000FFEu, 4), 0xFFFFA5A5u);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_FALSE(log[0].write);
    EXPECT_EQ(log[0].offset, 0x110u);
    EXPECT_EQ(log[0].size, 2u);
    EXPECT_TRUE(log[1].write);
    EXPECT_EQ(log[1].offset, 0x10FCu);
    EXPECT_EQ(log[1].value, 0x12345678u);
    EXPECT_EQ(log[2].offset, 0x10FEu);
    EXPECT_EQ(log[3].offset, 0x10FFu);
    EXPECT_EQ(log[3].size, 1u);
}

TEST(AddressMap, RamViewIsTheSameMemoryAsItsSharedPages) {
    auto m = Machine::build_default();
    auto view = m->memory().ram_view(0x300000, 0x2000);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->bytes.size(), 0x2000u);
    view->bytes[5] = std::byte{0x77};
    EXPECT_EQ(m->memory().read(0x300005, 1), 0x77u);
    // Another mapping of the first page (as a user process would make)
    // sees it.
    ASSERT_NE(view->shared, nullptr);
    auto pages = view->shared->share(view->shared_offset, 0x2000, true);
    ASSERT_TRUE(pages.has_value());
    ASSERT_EQ(pages->size(), 2u);
    void* p = mmap(nullptr, 0x1000, PROT_READ, MAP_SHARED, (*pages)[0].get(), 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(static_cast<const unsigned char*>(p)[5], 0x77);
    munmap(p, 0x1000);
    // Plain device memory has a direct view (not shareable); a ROM and
    // empty space do not.
    auto video = m->memory().direct_view(0xB8000, 0x100);
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->physical, 0xB8000u);
    EXPECT_EQ(video->shared, nullptr);
    video->bytes[0] = std::byte{0x41};
    EXPECT_EQ(m->memory().read(0xB8000, 1), 0x41u);
    EXPECT_FALSE(m->memory().direct_view(0xF0000, 0x100).has_value());
    EXPECT_FALSE(m->memory().direct_view(0xBFF00, 0x200).has_value());
    EXPECT_FALSE(m->memory().direct_view(0xE0000000u, 16).has_value());
    EXPECT_TRUE(m->memory().direct_view(0x300000, 0x2000).has_value());
    // Not RAM, or only partly: no view.
    EXPECT_FALSE(m->memory().ram_view(0x9F000, 0x2000).has_value());
    EXPECT_FALSE(m->memory().ram_view(0xE0000000u, 16).has_value());
}

}  // namespace
}  // namespace tarnwick::sim

namespace tarnwick::sim {
namespace {

TEST(AddressMap, BlockMovesCrossRamDevicesAndEmptySpace) {
    MachineConfig cfg;
    cfg.ram_size = 2 << 20;  // RAM ends at 200000h
    Machine m(cfg);
    std::vector<unsigned> widths;
    StorageBlock regs(0x100);
    CallbackTarget spy(
        [&](uint64_t off, unsigned size) {
            widths.push_back(size);
            return regs.mmio_read(off, size);
        },
        [&](uint64_t off, unsigned size, uint64_t v) {
            widths.push_back(size);
            regs.mmio_write(off, size, v);
        });
    m.add_memory_range(hal::AddressRange{0x200000, 0x100}, spy);
    // From the last 4 bytes of RAM into the device: RAM copied, then the
    // device in aligned units.
    std::vector<std::byte> data(4 + 11);
    for (size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i + 1);
    m.address_map().write_block(0x1FFFFC, data);
    EXPECT_EQ(widths, (std::vector<unsigned>{8, 2, 1}));
    std::vector<std::byte> back(data.size());
    m.address_map().read_block(0x1FFFFC, back);
    EXPECT_EQ(back, data);
    // Past the device: empty space reads as all ones.
    std::vector<std::byte> tail(4);
    m.address_map().read_block(0x2000FE, tail);
    EXPECT_EQ(tail, (std::vector<std::byte>{std::byte{0}, std::byte{0}, std::byte{0xFF}, std::byte{0xFF}}));
}

TEST(AddressMap, MappingFollowsTheMapAsItChanges) {
    // A mapping caches the entry its last access resolved to: it must switch
    // between entries inside it and see decoders removed and replaced.
    AddressMap map;
    CallbackTarget a([](uint64_t off, unsigned) { return 0xA000 + off; }, nullptr);
    CallbackTarget b([](uint64_t off, unsigned) { return 0xB000 + off; }, nullptr);
    const auto id_a = map.add(AddressMap::Layer::pci, hal::AddressRange{0x1000, 0x100}, a);
    map.add(AddressMap::Layer::pci, hal::AddressRange{0x1100, 0x100}, b);
    const auto view = map.map(0x1000, 0x200);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->read(0x10, 2), 0xA010u);
    EXPECT_EQ(view->read(0x110, 2), 0xB010u);
    EXPECT_EQ(view->read(0x20, 2), 0xA020u);
    map.remove(id_a);
    EXPECT_EQ(view->read(0x20, 2), 0xFFFFu);
    EXPECT_EQ(view->read(0x120, 2), 0xB020u);
    map.replace_layer(AddressMap::Layer::pci, {AddressMap::Decoder{hal::AddressRange{0x1000, 0x200}, &b, 0x400}});
    EXPECT_EQ(view->read(0x20, 2), 0xB420u);
    EXPECT_EQ(view->read(0x1FE, 2), 0xB5FEu);
}

}  // namespace
}  // namespace tarnwick::sim
