#include "driver/backends/common/copy_engine.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::backends {
namespace {

// Reverses the bytes of each naturally aligned halfword or longword that lies
// wholly inside the unit; bytes that belong to no such block stay in place.
constexpr Arrangement make_arrangement(unsigned unit, unsigned misalignment, bool swap) {
    // Starts as the identity, so unswapped units and the entries beyond the unit map to
    // themselves.
    Arrangement a{static_cast<std::uint8_t>(unit), {0, 1, 2, 3, 4, 5, 6, 7}};
    if (!swap) return a;
    // Blocks stop at longwords, so an aligned 8-byte unit becomes 3 2 1 0 7 6 5 4 and not a full
    // reversal.
    const unsigned largest = unit < 4 ? unit : 4;
    unsigned i = 0;
    while (i < unit) {
        // Looks for the largest aligned block that starts at byte i and still fits. A 4-byte unit
        // at misalignment 1 splits into 1, 2 and 1 bytes, which gives 0 2 1 3.
        unsigned k = largest;
        while (k > 1 && ((misalignment + i) % k != 0 || i + k > unit)) k /= 2;
        for (unsigned j = 0; j < k; ++j) a.dest[i + j] = static_cast<std::uint8_t>(i + k - 1 - j);
        i += k;
    }
    return a;
}

// Index of a unit size in the arrangement table.
constexpr unsigned unit_slot(unsigned unit) { return unit == 1 ? 0 : unit == 2 ? 1 : unit == 4 ? 2 : 3; }

struct ArrangementTable {
    // [unit slot][address & 7][swap]
    Arrangement entries[4][8][2];
};

// The misalignment is reduced to the unit's size while filling, so a lookup can use address & 7
// for any unit; for halfwords the entries 1, 3, 5 and 7 are alike.
constexpr ArrangementTable build_table() {
    ArrangementTable t{};
    constexpr unsigned units[4] = {1, 2, 4, 8};
    for (unsigned s = 0; s < 4; ++s)
        for (unsigned m = 0; m < 8; ++m)
            for (unsigned w = 0; w < 2; ++w)
                t.entries[s][m][w] = make_arrangement(units[s], m & (units[s] - 1), w != 0);
    return t;
}

constexpr ArrangementTable kArrangements = build_table();

const WidthInfo& width_info(unsigned width_index) {
    // An index beyond the table falls back to the first row instead of reading past the end.
    return kWidthTable[width_index < kWidthTable.size() ? width_index : 0];
}

std::uint64_t read_unit(WindowAccess& w, std::uint64_t address, unsigned unit) {
    switch (unit) {
        case 1: return w.read8(address);
        case 2: return w.read16(address);
        case 4: return w.read32(address);
        default: return w.read64(address);
    }
}

void write_unit(WindowAccess& w, std::uint64_t address, unsigned unit, std::uint64_t value) {
    switch (unit) {
        case 1: w.write8(address, static_cast<std::uint8_t>(value)); break;
        case 2: w.write16(address, static_cast<std::uint16_t>(value)); break;
        case 4: w.write32(address, static_cast<std::uint32_t>(value)); break;
        default: w.write64(address, value); break;
    }
}

// The buffer side of one move: `out` for reads, `in` for writes.
struct BufferSide {
    // run() takes its direction from this pointer: null means that the buffer is the source.
    std::uint8_t* out = nullptr;
    const std::uint8_t* in = nullptr;
};

// Rearranges each unit of `bytes` in place: byte i of a unit goes to
// position dest[i].
void rearrange(std::uint8_t* bytes, std::size_t length, const Arrangement& a) {
    const unsigned n = a.unit_bytes;
    std::uint8_t unit[8];
    for (std::size_t at = 0; at + n <= length; at += n) {
        std::memcpy(unit, bytes + at, n);
        for (unsigned i = 0; i < n; ++i) bytes[at + a.dest[i]] = unit[i];
    }
}

// A step is one run of units through the window; a swapped step's bytes are
// rearranged after reading, or in a bounce buffer before writing.  Units of
// one step share their misalignment, so one arrangement serves all.
void read_step(WindowAccess& window, const CopyStep& step, std::uint8_t* out, bool swap) {
    const unsigned n = step.unit_bytes;
    const std::size_t length = step.units * n;
    window.read_run(step.address, n, std::span(out, length));
    const Arrangement& a = kArrangements.entries[unit_slot(n)][step.address & 7][swap ? 1 : 0];
    if (!a.is_identity()) rearrange(out, length, a);
}

void write_step(WindowAccess& window, const CopyStep& step, const std::uint8_t* in, bool swap) {
    const unsigned n = step.unit_bytes;
    const std::size_t length = step.units * n;
    const Arrangement& a = kArrangements.entries[unit_slot(n)][step.address & 7][swap ? 1 : 0];
    if (a.is_identity()) {
        window.write_run(step.address, n, std::span(in, length));
        return;
    }
    // Every arrangement is its own inverse: the same one puts the bytes in
    // bus order.
    constexpr std::size_t kBounce = 4096;  // a whole number of every unit size
    std::uint8_t bounce[kBounce];
    for (std::size_t at = 0; at < length; at += kBounce) {
        const std::size_t part = std::min(kBounce, length - at);
        std::memcpy(bounce, in + at, part);
        rearrange(bounce, part, a);
        window.write_run(step.address + at, n, std::span<const std::uint8_t>(bounce, part));
    }
}

std::size_t run(WindowAccess& window, std::uint64_t address, BufferSide buffer, std::size_t count,
                const CopyOptions& options) {
    const CopyPlan plan = plan_copy(address, count, options);
    std::size_t moved = 0;
    // An empty buffer may come with a null pointer, but its plan has no steps, so the direction
    // test below is not reached.
    for (const CopyStep& step : plan.view()) {
        if (buffer.out)
            read_step(window, step, buffer.out + moved, options.swap);
        else
            write_step(window, step, buffer.in + moved, options.swap);
        moved += step.units * step.unit_bytes;
    }
    return moved;
}

}  // namespace

void WindowAccess::read_run(std::uint64_t address, unsigned unit_bytes, std::span<std::uint8_t> bytes) {
    for (std::size_t at = 0; at + unit_bytes <= bytes.size(); at += unit_bytes) {
        const std::uint64_t v = read_unit(*this, address + at, unit_bytes);
        for (unsigned i = 0; i < unit_bytes; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void WindowAccess::write_run(std::uint64_t address, unsigned unit_bytes, std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at + unit_bytes <= bytes.size(); at += unit_bytes) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < unit_bytes; ++i) v |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
        write_unit(*this, address + at, unit_bytes, v);
    }
}

Arrangement arrangement_for(unsigned unit_bytes, std::uint64_t vme_address, bool swap) {
    // Rounds down to a size the table has: 7 gives 4, and 0 gives 1.
    const unsigned unit = unit_bytes >= 8 ? 8 : unit_bytes >= 4 ? 4 : unit_bytes >= 2 ? 2 : 1;
    return kArrangements.entries[unit_slot(unit)][vme_address & 7][swap ? 1 : 0];
}

// With unit 4 and no unaligned access, 11 bytes from 1003h become one byte at 1003h, two longwords
// from 1004h and a halfword at 100Ch.
CopyPlan plan_copy(std::uint64_t address, std::size_t count, const CopyOptions& options) {
    CopyPlan plan;
    const unsigned unit = width_info(options.width_index).unit_bytes;
    // Advances the captured address and count, so each call continues where the last one ended and
    // the order of the calls is the order on the bus side.
    auto add = [&](unsigned size, std::size_t units) {
        if (units == 0) return;
        plan.steps[plan.size++] = CopyStep{address, static_cast<std::uint8_t>(size), units};
        address += static_cast<std::uint64_t>(size) * units;
        count -= size * units;
    };
    // Align the VME-side address to the unit with smaller units first.
    if (!options.unaligned_allowed && unit > 1) {
        for (unsigned size = 1; size < unit; size *= 2)
            if (count >= size && (address & size) != 0) add(size, 1);
    }
    // Fewer than one unit remains after this step. The smaller sizes then finish it in falling
    // order, so 7 bytes left over from 8-byte units go as 4, 2 and 1.
    add(unit, count / unit);
    if (unit >= 4 && count > 3) add(4, count / 4);
    if (unit >= 2 && count > 1) add(2, count / 2);
    add(1, count);
    return plan;
}

std::size_t copy_from_window(WindowAccess& window, std::uint64_t window_address, std::span<std::uint8_t> buffer,
                             const CopyOptions& options) {
    return run(window, window_address, BufferSide{buffer.data(), nullptr}, buffer.size(), options);
}

std::size_t copy_to_window(WindowAccess& window, std::uint64_t window_address, std::span<const std::uint8_t> buffer,
                           const CopyOptions& options) {
    return run(window, window_address, BufferSide{nullptr, buffer.data()}, buffer.size(), options);
}

std::size_t copy_piece(WindowAccess& window, std::uint64_t window_address, std::span<std::uint8_t> buffer,
                       std::size_t count, const CopyOptions& options, CopyDirection direction) {
    const std::size_t n = std::min(count, buffer.size());
    if (direction == CopyDirection::FromWindow)
        return run(window, window_address, BufferSide{buffer.data(), nullptr}, n, options);
    return run(window, window_address, BufferSide{nullptr, buffer.data()}, n, options);
}

}  // namespace tarnwick::backends
