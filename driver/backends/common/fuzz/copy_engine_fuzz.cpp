// Any piece, any options: the split covers exactly the piece, aligned mode
// never issues a misaligned unit, nothing outside the piece changes, and a
// write followed by a read gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/backends/common/copy_engine.h"

namespace {

using namespace tarnwick::backends;

// A window backed by plain memory that aborts on an access outside it or, when aligned_only is
// set, on a misaligned unit.
class Window final : public WindowAccess {
public:
    // The fill value marks bytes that no write has touched.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(1024, 0xA5);
    bool aligned_only = false;

    std::uint8_t read8(std::uint64_t a) override { return static_cast<std::uint8_t>(get(a, 1)); }
    std::uint16_t read16(std::uint64_t a) override { return static_cast<std::uint16_t>(get(a, 2)); }
    std::uint32_t read32(std::uint64_t a) override { return static_cast<std::uint32_t>(get(a, 4)); }
    std::uint64_t read64(std::uint64_t a) override { return get(a, 8); }
    void write8(std::uint64_t a, std::uint8_t v) override { put(a, 1, v); }
    void write16(std::uint64_t a, std::uint16_t v) override { put(a, 2, v); }
    void write32(std::uint64_t a, std::uint32_t v) override { put(a, 4, v); }
    void write64(std::uint64_t a, std::uint64_t v) override { put(a, 8, v); }

private:
    void check(std::uint64_t a, unsigned n) {
        if (a + n > bytes.size() || (aligned_only && a % n != 0)) std::abort();
    }
    std::uint64_t get(std::uint64_t a, unsigned n) {
        check(a, n);
        std::uint64_t v = 0;
        // Assembles the value as WindowAccess demands, with the byte at a + i in bits 8i to 8i+7,
        // whatever the byte order of the host.
        for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes[a + i]) << (8 * i);
        return v;
    }
    void put(std::uint64_t a, unsigned n, std::uint64_t v) {
        check(a, n);
        for (unsigned i = 0; i < n; ++i) bytes[a + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Starts at 128 to 191, so every alignment occurs. With at most 512 bytes the piece ends by
    // 703, which leaves untouched bytes on both sides to check.
    const std::uint64_t at = 128 + data[0] % 64;
    // The remainder 5 is no valid width index and exercises the fallback to the default.
    const CopyOptions options{static_cast<unsigned>(data[1] % 6), (data[1] & 0x10) != 0, (data[1] & 0x20) != 0};
    std::vector<std::uint8_t> piece(data + 2, data + size);
    if (piece.size() > 512) piece.resize(512);

    const CopyPlan plan = plan_copy(at, piece.size(), options);
    std::uint64_t next = at;
    for (const CopyStep& s : plan.view()) {
        // Each step must begin where the one before ended, which rules out gaps, overlaps and
        // empty runs.
        if (s.address != next || s.units == 0) std::abort();
        next += static_cast<std::uint64_t>(s.unit_bytes) * s.units;
    }
    if (next != at + piece.size()) std::abort();

    Window w;
    w.aligned_only = !options.unaligned_allowed;
    if (copy_to_window(w, at, piece, options) != piece.size()) std::abort();
    for (std::size_t i = 0; i < w.bytes.size(); ++i)
        if ((i < at || i >= at + piece.size()) && w.bytes[i] != 0xA5) std::abort();
    // Without swapping, each byte must land at its own address. With swapping, the bytes are
    // checked only through the round trip below.
    if (!options.swap)
        for (std::size_t i = 0; i < piece.size(); ++i)
            if (w.bytes[at + i] != piece[i]) std::abort();
    std::vector<std::uint8_t> back(piece.size());
    // Reading with the same options must undo the write, since each swap arrangement is its own
    // inverse.
    if (copy_from_window(w, at, back, options) != piece.size() || back != piece) std::abort();
    return 0;
}
