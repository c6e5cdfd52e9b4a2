/*
 * Checks the adapters that put register and window accesses onto a mapped HAL range, using a byte
 * array as the mapping. The array shows the byte order that arrives, and the log of access sizes
 * shows how a transfer was split.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/backends/common/io_registers.h"
#include "driver/backends/common/io_window.h"

namespace tarnwick::backends {
namespace {

// A mapped view over plain bytes, little-endian as the local bus.
class ByteMapping final : public hal::PhysicalMapping {
public:
    explicit ByteMapping(std::size_t n) : bytes(n, 0) {}
    std::uint64_t physical_base() const override { return 0xE0000000; }
    std::uint64_t length() const override { return bytes.size(); }
    // Byte i of the access supplies bits 8*i and up, so 44 33 22 11 reads as 0x11223344. bytes.at
    // throws when an access runs outside the mapping, and reads and writes share one size log.
    std::uint64_t read(std::uint64_t offset, unsigned size) override {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(bytes.at(offset + i)) << (8 * i);
        sizes.push_back(size);
        return v;
    }
    void write(std::uint64_t offset, unsigned size, std::uint64_t value) override {
        for (unsigned i = 0; i < size; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        sizes.push_back(size);
    }
    std::vector<std::uint8_t> bytes;
    std::vector<unsigned> sizes;
};

// The second constructor argument is the offset where the byte order changes: 0x010 lies below
// 0x100 and is stored low byte first, 0x100 itself is already stored high byte first.
TEST(HalAdapters, RegistersKeepTheirByteOrder) {
    ByteMapping block(0x200);
    IoRegisters regs(hal::IoAddress{&block, 0}, 0x100);
    regs.write_register(0x010, 0x11223344);
    regs.write_register(0x100, 0x11223344);
    EXPECT_EQ(std::vector<std::uint8_t>(block.bytes.begin() + 0x10, block.bytes.begin() + 0x14),
              (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(std::vector<std::uint8_t>(block.bytes.begin() + 0x100, block.bytes.begin() + 0x104),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(regs.read_register(0x010), 0x11223344u);
    EXPECT_EQ(regs.read_register(0x100), 0x11223344u);
    for (unsigned s : block.sizes) EXPECT_EQ(s, 4u);  // 32-bit accesses only
}

TEST(HalAdapters, WindowCopiesReachTheMappedBytes) {
    ByteMapping window(64);
    IoWindow io(hal::IoAddress{&window, 8});
    const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(copy_to_window(io, 1, data, {0, false, false}), data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(window.bytes.begin() + 9, window.bytes.begin() + 18), data);
    // Offset 1 in a window based at 8 starts at byte 9. The nine bytes go out as 1 at 9, 2 at 10,
    // 4 at 12 and 2 at 16, each aligned to its size. This check must precede the copy back, whose
    // reads add to the log.
    EXPECT_EQ(window.sizes, (std::vector<unsigned>{1, 2, 4, 2}));
    std::vector<std::uint8_t> back(data.size());
    ASSERT_EQ(copy_from_window(io, 1, back, {0, false, false}), data.size());
    EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace tarnwick::backends
