// The master windows: host accesses to the fixed A16, A24 and A32 windows
// and to the paged window become VME cycles with the code port 36h chooses
// (supervisory or not, program or data);
// reads of the acknowledge space are interrupt acknowledge cycles.  A cycle
// that ends in a bus error sets the latch in port 32h; the read answers all
// ones and the write is lost.
#include <algorithm>

#include "sim/xvme674/board.h"

namespace tarnwick::sim::xvme674 {

namespace {

// A16 has no program codes: its data code serves.
uint8_t code_for(vme::Space space, bool supervisory, bool program) {
    const auto privilege = supervisory ? vme::Privilege::Supervisory : vme::Privilege::NonPrivileged;
    if (auto am = vme::make_am(space, privilege, program, vme::Transfer::Single)) return *am;
    return *vme::make_am(space, privilege, false, vme::Transfer::Single);
}

// With swapping on, each access unit (2 or 4 bytes) reaches VME in reverse
// byte order: a 16- or 32-bit number keeps its value across the bus.
void swap_units(std::span<std::byte> data) {
    const size_t unit = std::min<size_t>(data.size(), 4);
    for (size_t i = 0; i + unit <= data.size(); i += unit) std::reverse(data.begin() + i, data.begin() + i + unit);
}

}  // namespace

std::optional<Board::Route> Board::route(Window window, uint64_t offset) const {
    const uint8_t mode = port(port::kMasterMode);
    if (!(mode & port::kMasterEnable)) return std::nullopt;
    const bool super = (mode & port::kSupervisory) != 0;
    const bool program = (mode & port::kProgram) != 0;
    Route r;
    r.swap = !(mode & port::kNoSwap);
    switch (window) {
        case Window::A16:
            r.am = code_for(vme::Space::A16, super, program);
            r.address = offset;
            break;
        case Window::A24:
            r.am = code_for(vme::Space::A24, super, program);
            r.address = offset;
            break;
        case Window::A32:
            r.am = code_for(vme::Space::A32, super, program);
            r.address = kA32Direct + offset;
            break;
        case Window::Paged:
            r.am = code_for(vme::Space::A32, super, program);
            r.address = page_base() + offset;
            break;
        case Window::Iack: return std::nullopt;
    }
    return r;
}

void Board::latch_bus_error() {
    bus_error_ = true;
    update_interrupt();
}

bool Board::cycles(vme::Direction dir, uint8_t am, uint64_t address, std::span<std::byte> data) {
    size_t pos = 0;
    while (pos < data.size()) {
        // The widest aligned unit that fits: D32, D16 or D8.
        size_t n = 4;
        while (n > 1 && (((address + pos) & (n - 1)) != 0 || n > data.size() - pos)) n /= 2;
        const auto part = data.subspan(pos, n);
        const vme::Result r = dir == vme::Direction::Read ? master_.read(am, address + pos, part)
                                                          : master_.write(am, address + pos, part);
        if (!r.ok()) {
            latch_bus_error();
            return false;
        }
        pos += n;
    }
    return true;
}

uint64_t Board::acknowledge(uint64_t offset, unsigned size) {
    // Byte 2n + 1 acknowledges level n with a D8 cycle, the word at 2n with D16.
    const int level = static_cast<int>(offset >> 1);
    const bool d8 = size == 1 && (offset & 1);
    const bool d16 = size == 2 && !(offset & 1);
    if (level < 1 || level > 7 || !(d8 || d16)) return all_ones(size);
    const vme::Result r = master_.acknowledge(level, d8 ? vme::Width::D8 : vme::Width::D16);
    if (!r.ok()) {
        latch_bus_error();
        return all_ones(size);
    }
    return r.value & all_ones(size);
}

uint64_t Board::window_read(Window window, uint64_t offset, unsigned size) {
    if (window == Window::Iack) return acknowledge(offset, size);
    const auto r = route(window, offset);
    if (!r) return all_ones(size);
    std::array<std::byte, 8> buf{};
    const auto data = std::span(buf.data(), size);
    if (!cycles(vme::Direction::Read, r->am, r->address, data)) return all_ones(size);
    if (r->swap) swap_units(data);
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= static_cast<uint64_t>(buf[i]) << (8 * i);
    return v;
}

void Board::window_write(Window window, uint64_t offset, unsigned size, uint64_t value) {
    const auto r = route(window, offset);
    if (!r) return;
    std::array<std::byte, 8> buf{};
    const auto data = std::span(buf.data(), size);
    for (unsigned i = 0; i < size; ++i) buf[i] = static_cast<std::byte>(value >> (8 * i));
    if (r->swap) swap_units(data);
    cycles(vme::Direction::Write, r->am, r->address, data);
}

// A view needs bytes that reach VME unchanged.  A view of the paged window
// shows the page selected when it is taken.
std::optional<hal::RamView> Board::window_view(Window window, uint64_t offset, uint64_t length) {
    const auto r = route(window, offset);
    if (!r || r->swap || length == 0) return std::nullopt;
    DirectMemory resolver;
    {
        std::lock_guard lock(direct_mutex_);
        resolver = direct_memory_;
    }
    if (!resolver) return std::nullopt;
    return resolver(r->am, r->address, length);
}

}  // namespace tarnwick::sim::xvme674
