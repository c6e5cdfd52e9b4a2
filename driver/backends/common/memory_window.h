#pragma once
// The copy engine's window access over plain memory (little-endian units):
// lets a back-end arrange bytes in a buffer exactly as the copy engine would
// on the bus, e.g. in a DMA bounce buffer.  Addresses are offsets into the
// span; their low bits must be the VME address's.

#include <cstdint>
#include <cstring>
#include <span>

#include "driver/backends/common/copy_engine.h"

namespace tarnwick::backends {

class MemoryWindow final : public WindowAccess {
public:
    explicit MemoryWindow(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t read8(std::uint64_t a) override { return static_cast<std::uint8_t>(load(a, 1)); }
    std::uint16_t read16(std::uint64_t a) override { return static_cast<std::uint16_t>(load(a, 2)); }
    std::uint32_t read32(std::uint64_t a) override { return static_cast<std::uint32_t>(load(a, 4)); }
    std::uint64_t read64(std::uint64_t a) override { return load(a, 8); }
    void write8(std::uint64_t a, std::uint8_t v) override { store(a, 1, v); }
    void write16(std::uint64_t a, std::uint16_t v) override { store(a, 2, v); }
    void write32(std::uint64_t a, std::uint32_t v) override { store(a, 4, v); }
    void write64(std::uint64_t a, std::uint64_t v) override { store(a, 8, v); }
    // Units are little-endian, so a run is the bytes themselves.
    void read_run(std::uint64_t a, unsigned, std::span<std::uint8_t> out) override {
        std::memcpy(out.data(), bytes_.data() + a, out.size());
    }
    void write_run(std::uint64_t a, unsigned, std::span<const std::uint8_t> in) override {
        std::memcpy(bytes_.data() + a, in.data(), in.size());
    }

private:
    std::uint64_t load(std::uint64_t a, unsigned n) const {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{bytes_[a + i]} << (8 * i);
        return v;
    }
    void store(std::uint64_t a, unsigned n, std::uint64_t v) {
        for (unsigned i = 0; i < n; ++i) bytes_[a + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::span<std::uint8_t> bytes_;
};

}  // namespace tarnwick::backends
