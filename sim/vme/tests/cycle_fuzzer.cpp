// Random cycles against three memory boards, two of them at the very top of
// their spaces, checked against a plain copy of each board's bytes: a cycle
// changes exactly the bytes it reports, reads return what was written, and
// refused cycles change nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "sim/vme/byte_order.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/master.h"
#include "sim/vme/memory_board.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::sim::vme;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A board with its expected contents. shadow changes only by what cycles report as written, so any
// difference from mem is an error.
struct Board {
    std::unique_ptr<MemoryBoard> mem;
    std::vector<std::byte> shadow;
    Space space;
    uint64_t base;
};

// Traps rather than asserts, so a failed check still stops the fuzzer in builds with NDEBUG.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Some codes are meant to be refused: 0x02 does not decode, and no board sits in A32 or CR/CSR
// space. They drive the paths where memory must stay unchanged.
constexpr uint8_t kCodes[] = {am::kA16NonPriv,
                              am::kA16Super,
                              am::kA24NonPrivData,
                              am::kA24SuperBlt,
                              am::kA24NonPrivMblt,
                              am::kA64Single,
                              am::kA64Blt,
                              am::kA64Mblt,
                              am::kTwoEdge6U,
                              am::kA32NonPrivData,
                              am::kA24Lock,
                              0x02,
                              0x15,
                              am::kCrCsr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    platform::VirtualClock clock;
    Backplane bus(clock);
    bus.set_log_capacity(16);
    std::array<Board, 3> boards;
    const auto add = [&](Board& b, Space space, uint64_t base, uint64_t length, MemoryOptions o) {
        o.space = space;
        o.base = base;
        o.size = length;
        b.mem = std::make_unique<MemoryBoard>(bus, o);
        b.shadow.assign(length, std::byte{0});
        b.space = space;
        b.base = base;
    };
    add(boards[0], Space::A24, 0xFF'F000, 0x1000, {});
    MemoryOptions far;
    far.ams = AmSet::of(Space::A64) | AmSet{am::kTwoEdge6U};
    add(boards[1], Space::A64, 0xFFFF'FFFF'FFFF'F000, 0x1000, far);
    MemoryOptions narrow;
    narrow.max_width = Width::D16;
    narrow.unaligned = false;
    add(boards[2], Space::A16, 0x0, 0x100, narrow);
    Master m(bus, "fuzz");
    Interrupter irq(bus, {});

    const auto board_at = [&](Space space, uint64_t address) -> Board* {
        for (Board& b : boards)
            if (b.space == space && address >= b.base && address - b.base < b.shadow.size()) return &b;
        return nullptr;
    };
    // Applies what a cycle reports it wrote, then compares every board.
    const auto apply = [&](Space space, uint64_t address, std::span<const std::byte> written) {
        if (!written.empty()) {
            Board* b = board_at(space, address);
            check(b != nullptr && address - b->base + written.size() <= b->shadow.size());
            std::memcpy(b->shadow.data() + (address - b->base), written.data(), written.size());
        }
        for (Board& b : boards) check(std::memcmp(b.mem->bytes().data(), b.shadow.data(), b.shadow.size()) == 0);
    };
    const auto expect_read = [&](Space space, uint64_t address, std::span<const std::byte> got) {
        if (got.empty()) return;
        Board* b = board_at(space, address);
        check(b != nullptr && address - b->base + got.size() <= b->shadow.size());
        check(std::memcmp(b->shadow.data() + (address - b->base), got.data(), got.size()) == 0);
    };

    std::vector<std::byte> buf;
    while (!in.empty()) {
        const uint8_t op = in.byte() % 6;
        const uint8_t code = kCodes[in.byte() % std::size(kCodes)];
        const auto info = decode_am(code);
        Space space = info ? info->space : Space::A32;
        const uint8_t where = in.byte();
        const uint64_t bases[] = {0xFF'F000, 0xFFFF'FFFF'FFFF'F000, 0x0, 0xFF'FFF0, 0xFFFF'FFFF'FFFF'FFF8};
        const uint64_t address = bases[where % std::size(bases)] + (in.word() & 0x1FFF);
        if (op == 0 || op == 1) {  // single cycle
            buf.assign(in.byte() % 10, std::byte{0});
            for (auto& b : buf) b = static_cast<std::byte>(in.byte());
            const Result r = op == 0 ? m.write(code, address, buf) : m.read(code, address, buf);
            check(r.ok() ? r.bytes == buf.size() : r.bytes == 0);
            if (r.ok() && op == 0) apply(space, address, buf);
            if (r.ok() && op == 1) expect_read(space, address, buf);
            if (!r.ok()) apply(space, address, {});
        } else if (op == 2 || op == 3) {  // block transfer
            const Width beat = static_cast<Width>(1u << (in.byte() % 4));
            const Space xam = in.byte() % 2 ? Space::A64 : Space::A32;
            if (info && info->transfer == Transfer::TwoEdge) space = xam;
            buf.assign((in.byte() % 80) * 8 + (in.byte() % 3), std::byte{0});
            for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::byte>(i * 31 + op);
            const Result r =
                op == 2 ? m.write_block(code, address, beat, buf, xam) : m.read_block(code, address, beat, buf, xam);
            check(r.bytes <= buf.size());
            check(r.ok() == (r.status == Status::Ok && r.bytes == buf.size()));
            const std::span<const std::byte> moved(buf.data(), r.bytes);
            if (op == 2)
                apply(space, address, moved);
            else
                expect_read(space, address, moved);
            if (op == 3 && r.status == Status::BusError)
                for (size_t i = r.bytes; i < buf.size(); ++i) check(buf[i] == std::byte{0xFF});
        } else if (op == 4) {  // read-modify-write
            const unsigned n = 1u << (in.byte() % 3);
            const uint64_t flip = in.word();
            uint64_t written = 0;
            const Result r = m.read_modify_write(code, address, n, [&](uint64_t v) {
                written = v ^ flip;
                return std::optional<uint64_t>(written);
            });
            if (r.ok()) {
                std::array<std::byte, 4> old{}, now{};
                store_be(std::span(old.data(), n), r.value);
                expect_read(space, address, std::span(old.data(), n));
                store_be(std::span(now.data(), n), written);
                apply(space, address, std::span<const std::byte>(now.data(), n));
            } else {
                apply(space, address, {});
            }
        } else {  // interrupts and address-only cycles
            const int level = in.byte() % 9;
            irq.request(level, in.byte());
            const Result ack = m.acknowledge(level, static_cast<Width>(1u << (in.byte() % 4)));
            check(!ack.ok() || (level >= 1 && level <= 7));
            check(!ack.ok() || !irq.pending(level));  // the only interrupter released on acknowledge
            (void)m.address_only(code, address);
            apply(space, address, {});
        }
    }
    return 0;
}
