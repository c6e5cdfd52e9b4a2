// The slave window: VME masters reach local memory from address 0 through
// a window of 4, 8, 16 or 32 MB at a base aligned to its size.  The window
// skips the local hole A0000h-FFFFFh (video memory, the paged window, the
// BIOS): window offset x reaches local x below A0000h and local x + 60000h
// from A0000h on.
#include <algorithm>

#include "sim/xvme674/board.h"

namespace tarnwick::sim::xvme674 {

namespace {

constexpr uint64_t kHoleStart = 0xA0000;
constexpr uint64_t kHoleSize = 0x60000;

void swap_beats(std::span<std::byte> data, vme::Width width) {
    const size_t unit = vme::bytes_of(width);
    if (unit < 2) return;
    for (size_t i = 0; i + unit <= data.size(); i += unit) std::reverse(data.begin() + i, data.begin() + i + unit);
}

}  // namespace

std::optional<vme::WindowPlacement> Board::slave_placement() const {
    const uint8_t control = port(port::kSlaveControl);
    if (control & port::kSlaveDisabled) return std::nullopt;
    const uint8_t config = port(port::kSlaveConfig);
    const uint64_t size = uint64_t{4} << 20 << ((config >> port::kSlaveSizeShift) & 3);
    vme::WindowPlacement w;
    w.space = (config & port::kSlaveA32) ? vme::Space::A32 : vme::Space::A24;
    uint64_t base = static_cast<uint64_t>(config & port::kSlaveBaseBits) << 16;
    if (w.space == vme::Space::A32) base |= uint64_t{port(port::kSlaveBase)} << 24;
    // The window decodes the address bits above its size only.
    w.base = base & ~(size - 1);
    w.size = std::min(size, vme::space_last(w.space) + 1 - w.base);
    vme::AmFilter f;
    f.supervisory = true;  // supervisory data cycles are always accepted
    f.non_privileged = (config & port::kSlaveNonPrivileged) != 0;
    f.program = (config & port::kSlaveProgram) != 0;
    f.mblt = false;  // a 32-bit board
    w.ams = vme::AmSet::of(w.space, f);
    return w;
}

void Board::place_slave_locked() {
    const auto wanted = slave_placement();
    if (!wanted) {
        slave_window_.unmap();
        return;
    }
    // A window that would overlap another answers nothing.
    if (slave_window_.map(*wanted) != vme::MapError::None) slave_window_.unmap();
}

void Board::local_access(vme::Direction dir, uint64_t offset, std::span<std::byte> data) {
    size_t pos = 0;
    while (pos < data.size()) {
        const uint64_t at = offset + pos;
        // Split where the window steps over the hole.
        size_t n = data.size() - pos;
        if (at < kHoleStart) n = std::min<size_t>(n, kHoleStart - at);
        const uint64_t local = at < kHoleStart ? at : at + kHoleSize;
        const auto part = data.subspan(pos, n);
        if (dir == vme::Direction::Read) {
            machine_.address_map().read_block(local, part);
        } else {
            machine_.address_map().write_block(local, part);
        }
        pos += n;
    }
}

vme::SlaveReply Board::SlaveSide::read(const vme::SlaveAccess& access, std::span<std::byte> out) {
    board_.local_access(vme::Direction::Read, access.offset, out);
    if (!(board_.port(port::kSlaveControl) & port::kSlaveNoSwap)) swap_beats(out, access.width);
    return vme::SlaveReply::ack();
}

vme::SlaveReply Board::SlaveSide::write(const vme::SlaveAccess& access, std::span<const std::byte> in) {
    std::array<std::byte, 256> chunk;
    const bool swap = !(board_.port(port::kSlaveControl) & port::kSlaveNoSwap);
    // Blocks arrive in whole beats; swapped data goes through a bounce buffer.
    for (size_t pos = 0; pos < in.size(); pos += chunk.size()) {
        const size_t n = std::min(chunk.size(), in.size() - pos);
        std::copy_n(in.begin() + pos, n, chunk.begin());
        const auto part = std::span(chunk.data(), n);
        if (swap) swap_beats(part, access.width);
        board_.local_access(vme::Direction::Write, access.offset + pos, part);
    }
    return vme::SlaveReply::ack();
}

}  // namespace tarnwick::sim::xvme674
