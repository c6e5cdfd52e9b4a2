#include <gtest/gtest.h>

#include <cstring>

#include "platform/hal/hal.h"
#include "sim/tests/test_machines.h"

namespace tarnwick::hal {
namespace {

using sim::testing::kTwoBusMachine;
using sim::testing::machine_from;

TEST(HalDma, CommonBufferPhysicalAddressAndHostViewAreTheSameBytes) {
    auto m = machine_from("[machine]\nram = 64M\nos_memory = 32M\n");
    platform::InterruptVectors vectors;
    Hal hal(*m, vectors);
    uint32_t map_registers = 0;
    DeviceDescription desc;
    desc.maximum_length = 0x8000000;
    auto adapter = hal.get_adapter(desc, map_registers);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(map_registers, 0x8000000u / 4096 + 1);

    std::vector<std::unique_ptr<CommonBuffer>> buffers;
    for (uint32_t len : {0x2000u, 0x1000u, 0x10000u, 100u}) {
        auto b = adapter->allocate_common_buffer(len, false);
        ASSERT_NE(b, nullptr) << len;
        EXPECT_EQ(b->length(), len);
        EXPECT_EQ(b->physical_address() % 4096, 0u);
        EXPECT_EQ(b->logical_address(), b->physical_address());
        // Inside the operating system's RAM, above the first megabyte.
        EXPECT_GE(b->physical_address(), 0x100000u);
        EXPECT_LE(b->physical_address() + len, 32u << 20);
        for (const auto& other : buffers) {
            EXPECT_FALSE(
                (AddressRange{b->physical_address(), len}.overlaps({other->physical_address(), other->length()})));
        }
        // Host writes are seen at the physical address, and bus writes in
        // the host view.
        for (uint32_t i = 0; i < len; ++i) EXPECT_EQ(b->host()[i], std::byte{0}) << "zero-filled";
        b->host()[len - 1] = std::byte{0x5C};
        EXPECT_EQ(m->memory().read(b->physical_address() + len - 1, 1), 0x5Cu);
        m->memory().write(b->physical_address(), 4, 0x01020304u);
        EXPECT_EQ(b->host()[0], std::byte{0x04});
        EXPECT_EQ(b->host()[3], std::byte{0x01});
        buffers.push_back(std::move(b));
    }
    // More than the operating system's RAM: refused.
    EXPECT_EQ(adapter->allocate_common_buffer(32u << 20, false), nullptr);
    EXPECT_EQ(adapter->allocate_common_buffer(0, false), nullptr);
    // Freed memory comes back.
    const uint64_t freed = buffers[1]->physical_address();
    const uint64_t free_before = hal.contiguous_ram().free_bytes();
    buffers[1].reset();
    EXPECT_EQ(hal.contiguous_ram().free_bytes(), free_before + 0x1000);
    auto again = adapter->allocate_common_buffer(0x1000, true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->physical_address(), freed);
    DeviceDescription slave;
    slave.master = false;
    EXPECT_EQ(hal.get_adapter(slave, map_registers), nullptr);
}

TEST(HalRegisters, MappedBarAccessorsReachTheDeviceAtConsecutiveAddresses) {
    auto m = machine_from(kTwoBusMachine);
    platform::InterruptVectors vectors;
    Hal hal(*m, vectors);
    uint32_t bar = 0;
    m->pci().config_read({0, 3, 0}, 0x10, 4, bar);
    // The low four bits of a memory BAR are flags, not address, so they are masked off before
    // mapping.
    bar &= ~0xFu;
    auto io = hal.map_io_space(bar, 0x1000, CacheType::non_cached);
    ASSERT_NE(io, nullptr);
    EXPECT_FALSE(io->ram().has_value());
    const IoAddress r = io->base();
    // Stored little endian, 0x89ABCDEF lies as EF CD AB 89 at offsets 8 to 11. The byte at 9 is
    // therefore 0xCD and the half word at 10 is 0x89AB.
    write_register_ulong(r + 8, 0x89ABCDEFu);
    EXPECT_EQ(m->memory().read(bar + 8, 4), 0x89ABCDEFu);
    EXPECT_EQ(read_register_uchar(r + 9), 0xCDu);
    EXPECT_EQ(read_register_ushort(r + 10), 0x89ABu);
    write_register_ulong64(r + 0x10, 0x1122334455667788ull);
    EXPECT_EQ(read_register_ulong64(r + 0x10), 0x1122334455667788ull);
    const uint16_t out[3] = {0x1111, 0x2222, 0x3333};
    // A register buffer moves on with each element, so the three values land at 0x100, 0x102 and
    // 0x104. Port buffers do not do this.
    write_register_buffer_ushort(r + 0x100, out);
    EXPECT_EQ(m->memory().read(bar + 0x100, 2), 0x1111u);
    EXPECT_EQ(m->memory().read(bar + 0x104, 2), 0x3333u);
    uint32_t in[2] = {};
    read_register_buffer_ulong(r + 0x100, in);
    EXPECT_EQ(in[0], 0x22221111u);
    // Only the low half was written above; the mask ignores whatever the device holds at 0x106.
    EXPECT_EQ(in[1] & 0xFFFF, 0x3333u);
    EXPECT_EQ((r + 0x100).physical(), bar + 0x100u);
    // Outside the view, or with no view: nothing reaches the bus.
    EXPECT_EQ(read_register_ulong(r + 0x1000), 0xFFFFFFFFu);
    EXPECT_EQ(read_register_ulong(IoAddress{}), 0xFFFFFFFFu);
    EXPECT_EQ(hal.map_io_space(bar, 0, CacheType::non_cached), nullptr);
    // A view of RAM has its host bytes.
    auto ram = hal.map_io_space(0x400000, 0x1000, CacheType::cached);
    ASSERT_TRUE(ram->ram().has_value());
    // RAM is reachable both through the accessors and through the host bytes, and the two must
    // show the same contents.
    write_register_uchar(ram->at(7), 0x42);
    EXPECT_EQ(ram->ram()->bytes[7], std::byte{0x42});
}

// The read callback counts up at offset 0 and gives 0xEE elsewhere. Three reads of port 0x218
// return 0x10, 0x11 and 0x12; had the port number advanced, the second would have been 0xEE.
TEST(HalPorts, PortBuffersRepeatTheSamePort) {
    sim::MachineConfig cfg;
    cfg.ram_size = 16 << 20;
    sim::Machine m(cfg);
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    uint8_t next = 0x10;
    sim::CallbackTarget fifo([&](uint64_t off, unsigned) { return off == 0 ? next++ : 0xEE; },
                             [&](uint64_t off, unsigned, uint64_t v) { writes.emplace_back(off, v); });
    // The callbacks get the offset from 0x218, so a write to port 0x219 is logged with offset 1.
    m.add_port_range(AddressRange{0x218, 2}, fifo);
    platform::InterruptVectors vectors;
    Hal hal(m, vectors);
    uint8_t in[3] = {};
    hal.read_port_buffer_uchar(0x218, in);
    EXPECT_EQ(in[0], 0x10);
    EXPECT_EQ(in[2], 0x12);
    const uint8_t out[2] = {7, 9};
    hal.write_port_buffer_uchar(0x219, out);
    hal.write_port_uchar(0x218, 1);
    // Both buffer bytes go to offset 1 in order, followed by the single write to offset 0.
    const std::vector<std::pair<uint64_t, uint64_t>> expect{{1, 7}, {1, 9}, {0, 1}};
    EXPECT_EQ(writes, expect);
    EXPECT_EQ(hal.read_port_uchar(0x219), 0xEEu);
    EXPECT_EQ(hal.read_port_ushort(0x300), 0xFFFFu);  // nobody there
}

}  // namespace
}  // namespace tarnwick::hal
