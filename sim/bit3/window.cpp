// The map registers (BAR2) and the 32 MB window (BAR3): each 4 KB page of
// the window reaches VME (function 2) or the remote card's dual-port RAM
// (function 3) at the page address and code its map register holds.
#include <algorithm>
#include <cstring>

#include "sim/bit3/adapter.h"

namespace tarnwick::sim::bit3 {

namespace {

uint32_t function_of(uint32_t word) { return (word >> reg::kMapFunctionShift) & 3; }
uint8_t am_of(uint32_t word) { return static_cast<uint8_t>((word >> reg::kMapAmShift) & reg::kMapAmMask); }

// A page word that reaches the remote card.
bool steers(uint32_t word) {
    const uint32_t f = function_of(word);
    return !(word & reg::kMapInvalid) && (word & reg::kMapRemote) &&
           (f == reg::kMapFunctionVme || f == reg::kMapFunctionDualPort);
}

// Byte swap: the bytes of each 16- or 32-bit unit of an access change places.
void swap_units(std::span<std::byte> data) {
    const size_t unit = data.size() >= 4 ? 4 : data.size();
    for (size_t i = 0; i + unit <= data.size(); i += unit) std::reverse(data.begin() + i, data.begin() + i + unit);
}

}  // namespace

uint64_t Bit3Adapter::map_read(uint64_t offset, unsigned size) const {
    if (offset >= reg::kMapSize || size > 8 || size > reg::kMapSize - offset) return all_ones(size);
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        const uint64_t at = offset + i;
        const uint32_t word = (*map_)[at / 4].load(std::memory_order_acquire);
        v |= uint64_t{(word >> (8 * (at % 4))) & 0xFF} << (8 * i);
    }
    return v;
}

void Bit3Adapter::map_write(uint64_t offset, unsigned size, uint64_t value) {
    // Map registers take longword writes only (an 8-byte write is two).
    if ((size != 4 && size != 8) || offset % 4 != 0 || offset >= reg::kMapSize || size > reg::kMapSize - offset) {
        ++ignored_writes_;
        return;
    }
    for (unsigned i = 0; i < size / 4; ++i)
        (*map_)[offset / 4 + i].store(static_cast<uint32_t>(value >> (32 * i)), std::memory_order_release);
}

uint32_t Bit3Adapter::map_register(unsigned index) const {
    return index < reg::kMapRegisters ? (*map_)[index].load(std::memory_order_acquire) : reg::kMapInvalid;
}

uint64_t Bit3Adapter::window_read(uint64_t offset, unsigned size) {
    std::array<std::byte, 8> buf{};
    if (size == 0 || size > 8 || !window_access(offset, std::span(buf.data(), size), vme::Direction::Read))
        return all_ones(size);
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= static_cast<uint64_t>(buf[i]) << (8 * i);
    return v;
}

void Bit3Adapter::window_write(uint64_t offset, unsigned size, uint64_t value) {
    std::array<std::byte, 8> buf{};
    if (size == 0 || size > 8) return;
    for (unsigned i = 0; i < size; ++i) buf[i] = static_cast<std::byte>(value >> (8 * i));
    window_access(offset, std::span(buf.data(), size), vme::Direction::Write);
}

// One PCI access of the window: one transfer over the cable, as many VME
// cycles as its lanes need.  PCI byte n is VME byte n unless the page swaps.
bool Bit3Adapter::window_access(uint64_t offset, std::span<std::byte> data, vme::Direction dir) {
    if (offset >= reg::kWindowSize || data.size() > reg::kWindowSize - offset) return false;
    if ((offset & (reg::kPageSize - 1)) + data.size() > reg::kPageSize) {
        // Across a page boundary: each page on its own.
        const size_t first = reg::kPageSize - (offset & (reg::kPageSize - 1));
        const bool a = window_access(offset, data.first(first), dir);
        const bool b = window_access(offset + first, data.subspan(first), dir);
        return a && b;
    }
    const uint32_t word = (*map_)[offset / reg::kPageSize].load(std::memory_order_acquire);
    if (!steers(word)) {
        // A page that steers nothing: the card ends the PCI access with a target abort.
        set_status(pci::kStatusSignalledTargetAbort);
        return false;
    }
    if (begin_transfer(function_of(word) == reg::kMapFunctionVme) != Cable::Ok) return false;
    const uint64_t vme_address = (word & reg::kMapPageMask) | (offset & (reg::kPageSize - 1));
    const bool swap = (word & reg::kMapSwap) != 0;
    if (swap && dir == vme::Direction::Write) swap_units(data);
    bool ok;
    if (function_of(word) == reg::kMapFunctionDualPort) {
        ok = dual_port_access(vme_address, data, dir);
    } else {
        const uint8_t am = am_of(word);
        const auto info = vme::decode_am(am);
        const bool blt = info && info->transfer == vme::Transfer::Block;
        const bool mblt = info && info->transfer == vme::Transfer::Mblt;
        ok = true;
        for (size_t pos = 0; ok && pos < data.size();) {
            // The widest naturally aligned piece: D8, D16, D32, or D64 on a
            // 64-bit block code.
            const uint64_t at = vme_address + pos;
            size_t n = mblt && data.size() - pos >= 8 && at % 8 == 0 ? 8 : 4;
            while (n > 1 && (at % n != 0 || n > data.size() - pos)) n /= 2;
            const auto piece = data.subspan(pos, n);
            vme::Result r;
            if (blt) {
                r = dir == vme::Direction::Read ? master_.read_block(am, at, static_cast<vme::Width>(n), piece)
                                                : master_.write_block(am, at, static_cast<vme::Width>(n), piece);
            } else {
                r = dir == vme::Direction::Read ? master_.read(am, at, piece) : master_.write(am, at, piece);
            }
            ok = r.ok();
            pos += n;
        }
        if (!ok) latch_status(reg::kStatusRemoteBusError);
    }
    if (!ok) return false;
    if (swap && dir == vme::Direction::Read) swap_units(data);
    return true;
}

bool Bit3Adapter::dual_port_access(uint64_t vme_address, std::span<std::byte> data, vme::Direction dir) {
    vme::MemoryBoard* ram = dual_port_.get();
    if (!ram || vme_address < options_.dual_port_base || vme_address - options_.dual_port_base >= ram->size() ||
        data.size() > ram->size() - (vme_address - options_.dual_port_base)) {
        // Past the installed memory: the remote card answers with an error.
        latch_status(reg::kStatusRemoteBusError);
        return false;
    }
    std::byte* bytes = ram->memory().data() + (vme_address - options_.dual_port_base);
    if (dir == vme::Direction::Read) {
        std::memcpy(data.data(), bytes, data.size());
    } else {
        const auto w = ram->memory().writing();
        std::memcpy(bytes, data.data(), data.size());
    }
    return true;
}

// Plain memory behind [offset, offset + length) of the window, when every
// page of it steers one unswapped run of VME pages (or dual-port RAM).
// Accesses through such a view bypass the cable and the bus.
std::optional<hal::RamView> Bit3Adapter::window_direct_view(uint64_t offset, uint64_t length) {
    if (length == 0 || offset >= reg::kWindowSize || length > reg::kWindowSize - offset) return std::nullopt;
    const uint64_t first = offset / reg::kPageSize;
    const uint64_t last = (offset + length - 1) / reg::kPageSize;
    const uint32_t w0 = (*map_)[first].load(std::memory_order_acquire);
    if (!steers(w0) || (w0 & reg::kMapSwap)) return std::nullopt;
    for (uint64_t p = first + 1; p <= last; ++p) {
        const uint32_t w = (*map_)[p].load(std::memory_order_acquire);
        const uint64_t expected = (w0 & reg::kMapPageMask) + (p - first) * reg::kPageSize;
        if ((w & ~reg::kMapPageMask) != (w0 & ~reg::kMapPageMask) || (w & reg::kMapPageMask) != expected)
            return std::nullopt;
    }
    const uint64_t vme_address = (w0 & reg::kMapPageMask) | (offset & (reg::kPageSize - 1));
    if (function_of(w0) == reg::kMapFunctionDualPort) {
        vme::MemoryBoard* ram = dual_port_.get();
        if (!ram || vme_address < options_.dual_port_base) return std::nullopt;
        const uint64_t off = vme_address - options_.dual_port_base;
        if (off >= ram->size() || length > ram->size() - off || !ram->memory().pin(off, length)) return std::nullopt;
        return hal::RamView{0, ram->bytes().subspan(off, length), &ram->memory(), off};
    }
    DirectMemory resolver;
    {
        std::lock_guard lock(mutex_);
        resolver = direct_memory_;
    }
    if (!resolver) return std::nullopt;
    return resolver(am_of(w0), vme_address, length);
}

}  // namespace tarnwick::sim::bit3
