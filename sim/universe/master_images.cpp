// The local slave images: PCI accesses inside an enabled image become VME
// cycles of the image's space, codes and width, and special cycles on the
// address SCYC_ADDR names.
#include <algorithm>
#include <cstring>

#include "sim/universe/registers.h"
#include "sim/universe/universe_chip.h"

namespace tarnwick::sim::universe {

using vme::bridge_code;
using vme::Space;
using vme::Transfer;

std::optional<UniverseChip::Route> UniverseChip::route_for_locked(uint32_t ctl, uint64_t vme_address) const {
    Route r;
    const uint32_t vas = (ctl >> reg::kCtlVasShift) & 7;
    const uint32_t vdw = (ctl >> reg::kCtlVdwShift) & 3;
    const bool program = (ctl & reg::kCtlPgm) != 0;
    const bool super = (ctl & reg::kCtlSuper) != 0;
    const bool block = (ctl & reg::kCtlVct) != 0;
    r.width = 1u << vdw;
    r.posted = (ctl & reg::kCtlPwen) != 0;
    Space space;
    switch (vas) {
        case 0: space = Space::A16; break;
        case 1: space = Space::A24; break;
        case 2: space = Space::A32; break;
        case 5: space = Space::CrCsr; break;
        case 6:
        case 7: {
            // A user code from USER_AM: USER1AM bits 31..26, USER2AM 23..18.
            const uint32_t user_am = regs_[reg::USER_AM / 4];
            r.am = static_cast<uint8_t>(vas == 6 ? user_am >> 26 : (user_am >> 18) & 0x3F);
            const auto info = vme::decode_am(r.am);
            r.mask = info ? vme::space_last(info->space) : 0xFFFFFFFFu;
            r.address = vme_address & r.mask;
            r.width = std::min(r.width, 4u);
            return r;
        }
        default: return std::nullopt;  // reserved spaces: nothing answers
    }
    r.mask = vme::space_last(space);
    r.address = vme_address & r.mask;
    r.am = bridge_code(space, super, program, Transfer::Single);
    if (block && space != Space::A16 && space != Space::CrCsr)
        r.block_am = bridge_code(space, super, program, r.width == 8 ? Transfer::Mblt : Transfer::Block);
    if (r.block_am == 0) r.width = std::min(r.width, 4u);
    return r;
}

std::optional<UniverseChip::Route> UniverseChip::route_locked(unsigned image, uint64_t pci, unsigned) {
    if (image == kSlsi) {
        // Four 16 MB regions: A24 below the last 64 KB of each, A16 in it.
        const uint32_t slsi = regs_[reg::SLSI / 4];
        const uint64_t base = static_cast<uint64_t>((slsi >> 2) & 0x3F) << 26;
        const uint64_t off = pci - base;
        // Offset 0x1FF0010 lies in region 1 at 0xFF0010, which is in the last 64 KB, so it becomes
        // A16 address 0x10. Offset 0x1000010 becomes A24 address 0x10 in the same region.
        const unsigned k = static_cast<unsigned>(off >> 24) & 3;
        const uint64_t in_region = off & 0xFFFFFF;
        const bool a16 = in_region >= 0xFF0000;
        // Rebuilds the region's settings as an ordinary image control word, so that
        // route_for_locked decodes both kinds. Region k has its width at bit 20 + k (4 bytes if
        // set, else 2), program at 12 + k and supervisory at 8 + k.
        uint32_t ctl = (slsi & reg::kCtlPwen) | ((a16 ? 0u : 1u) << reg::kCtlVasShift);
        ctl |= ((slsi >> (20 + k)) & 1 ? 2u : 1u) << reg::kCtlVdwShift;
        if ((slsi >> (12 + k)) & 1) ctl |= reg::kCtlPgm;
        if ((slsi >> (8 + k)) & 1) ctl |= reg::kCtlSuper;
        return route_for_locked(ctl, a16 ? in_region - 0xFF0000 : in_region);
    }
    const uint32_t base = reg::kLsiBase[image];
    const uint32_t ctl = regs_[base / 4];
    const uint32_t to = regs_[(base + reg::kImageTo) / 4];
    // The sum wraps at 32 bits, which lets an offset translate downwards: 0x80000000 + 0x90000000
    // gives 0x10000000.
    return route_for_locked(ctl, (pci + to) & 0xFFFFFFFFu);
}

// Names the register offsets that publish_routes_locked reads; a register added there has to be
// added here too. SLSI needs no entry because its route is decoded from the registers on each
// access.
bool UniverseChip::affects_routes(uint32_t offset) {
    if (offset == reg::USER_AM || offset == reg::SCYC_CTL || offset == reg::SCYC_ADDR) return true;
    for (uint32_t base : reg::kLsiBase)
        if (offset == base || offset == base + reg::kImageTo) return true;
    return false;
}

// Word 0: translation offset (bits 0-31), code (32-39), block code (40-47),
// width (48-51), posted (52), valid (53), special mode (54-55), swap
// (56-57); word 1: the space mask; word 2: the special cycle address.
void UniverseChip::publish_routes_locked() {
    const uint32_t scyc = regs_[reg::SCYC_CTL / 4];
    const uint32_t mode = scyc & 3;
    const uint64_t special_address = regs_[reg::SCYC_ADDR / 4] & ~3u;
    for (unsigned i = 0; i < image_routes_.size(); ++i) {
        const uint32_t ctl = regs_[reg::kLsiBase[i] / 4];
        const uint32_t to = regs_[(reg::kLsiBase[i] + reg::kImageTo) / 4];
        const std::optional<Route> route = route_for_locked(ctl, 0);
        const bool special = (mode == 1 || mode == 2) && ((scyc >> 2) & 1) == (ctl & reg::kCtlLas);
        uint64_t w0 = to;
        uint64_t mask = 0;
        if (route) {
            w0 |= uint64_t{route->am} << 32 | uint64_t{route->block_am} << 40 | uint64_t{route->width & 0xF} << 48 |
                  uint64_t{route->posted} << 52 | uint64_t{1} << 53;
            mask = route->mask;
        }
        if (special) w0 |= uint64_t{mode} << 54;
        w0 |= uint64_t{static_cast<uint8_t>(master_swap_)} << 56;
        image_routes_[i].write({w0, mask, special_address});
    }
}

// Reverses the packing of publish_routes_locked, so a change of bit positions must be made in
// both. The route's address is not part of the words; access_for fills it in.
UniverseChip::ImageRoute UniverseChip::image_route(unsigned image) const {
    const auto w = image_routes_[image].read();
    ImageRoute ir;
    ir.to = static_cast<uint32_t>(w[0]);
    ir.route.am = static_cast<uint8_t>(w[0] >> 32);
    ir.route.block_am = static_cast<uint8_t>(w[0] >> 40);
    ir.route.width = static_cast<unsigned>(w[0] >> 48) & 0xF;
    ir.route.posted = (w[0] >> 52 & 1) != 0;
    ir.valid = (w[0] >> 53 & 1) != 0;
    ir.special_mode = static_cast<uint32_t>(w[0] >> 54) & 3;
    ir.swap = static_cast<Swap>(w[0] >> 56 & 3);
    ir.route.mask = w[1];
    ir.special_address = w[2];
    return ir;
}

// Sets mode even when it returns false, so mode means something only together with the result. The
// match is by longword: SCYC_ADDR 0x1000 covers PCI addresses 0x1000 to 0x1003, provided the
// address space bit agrees with the image's.
bool UniverseChip::special_cycle_locked(unsigned image, uint64_t pci, uint32_t& mode) {
    const uint32_t ctl = regs_[reg::SCYC_CTL / 4];
    mode = ctl & 3;
    if (mode == 0 || mode == 3) return false;
    const uint32_t las = (ctl >> 2) & 1;
    const uint32_t image_las =
        image == kSlsi ? regs_[reg::SLSI / 4] & reg::kCtlLas : regs_[reg::kLsiBase[image] / 4] & reg::kCtlLas;
    if (las != image_las) return false;
    return (pci & ~3ull) == (regs_[reg::SCYC_ADDR / 4] & ~3u);
}

void UniverseChip::set_direct_memory(DirectMemory resolver) {
    std::lock_guard lock(regs_mutex_);
    direct_memory_ = std::move(resolver);
}

std::optional<hal::RamView> UniverseChip::image_direct_view(unsigned image, uint64_t pci, uint64_t length) {
    std::optional<Route> route;
    DirectMemory resolver;
    {
        std::lock_guard lock(regs_mutex_);
        uint32_t mode = 0;
        route = route_locked(image, pci, 1);
        // Swapped data and special cycles need the chip.
        if (!route || master_swap_ != Swap::None || special_cycle_locked(image, pci, mode)) return std::nullopt;
        // The special image's regions each hold an A24 part and, in their
        // last 64 KB, an A16 part: a view stays inside one of them.
        if (image == kSlsi) {
            const uint64_t base = static_cast<uint64_t>((regs_[reg::SLSI / 4] >> 2) & 0x3F) << 26;
            const uint64_t in_region = (pci - base) & 0xFFFFFF;
            const uint64_t part_end = in_region >= 0xFF0000 ? 0x1000000 : 0xFF0000;
            if (length > part_end - in_region) return std::nullopt;
        }
        resolver = direct_memory_;
    }
    if (!resolver || length == 0 || length - 1 > route->mask - route->address) return std::nullopt;
    return resolver(route->am, route->address, length);
}

// Reverses the bytes within each full group and leaves a shorter rest as it is: six bytes under
// Bytes32 have the first four reversed and the last two untouched.
void UniverseChip::apply_swap(Swap swap, std::span<std::byte> data) {
    const size_t group = swap == Swap::Bytes32 ? 4 : swap == Swap::Bytes16 ? 2 : 1;
    if (group == 1) return;
    for (size_t i = 0; i + group <= data.size(); i += group) std::reverse(data.begin() + i, data.begin() + i + group);
}

bool UniverseChip::move(const Route& route, vme::Direction dir, std::span<std::byte> data, VmeAddress addressing,
                        uint64_t& failed) {
    vme::MoveFailure failure;
    if (vme::move_cycles(master_, route, dir, data, addressing == VmeAddress::incrementing, failure)) return true;
    failed = failure.address;
    return false;
}

// Keeps the code and address of the first error as long as the log is valid; later ones only set
// the multiple flag. The interrupt status is set each time. Takes regs_mutex_ itself, so call it
// without holding the lock.
void UniverseChip::log_vme_error(const Route& route, uint64_t address) {
    std::lock_guard lock(regs_mutex_);
    uint32_t& log = regs_[reg::V_AMERR / 4];
    if (log & reg::kLogValid) {
        log |= reg::kVLogMultiple;
    } else {
        log = static_cast<uint32_t>(route.am) << 26 | reg::kLogValid;
        regs_[reg::VAERR / 4] = static_cast<uint32_t>(address);
    }
    regs_[reg::LINT_STAT / 4] |= 1u << reg::kLintVerr;
    update_interrupts_locked();
}

uint64_t UniverseChip::run_rmw(const Route& route, uint64_t pci, unsigned size) {
    if (size > 4) return all_ones(size);
    uint32_t en, cmp, swp;
    {
        std::lock_guard lock(regs_mutex_);
        en = regs_[reg::SCYC_EN / 4];
        cmp = regs_[reg::SCYC_CMP / 4];
        swp = regs_[reg::SCYC_SWP / 4];
    }
    // The compare and swap words are in PCI byte-lane order.
    const unsigned lane = static_cast<unsigned>(pci & 3);
    uint32_t seen = 0;
    const vme::Result r =
        vme::bridge_read_modify_write(master_, route.am, route.address, size, lane, en, cmp, swp, seen);
    if (!r.ok()) {
        log_vme_error(route, route.address);
        set_status(pci::kStatusSignalledTargetAbort);
        return all_ones(size);
    }
    return (seen >> (8 * lane)) & static_cast<uint32_t>(all_ones(size));
}

// How a PCI access at pci_address reaches VME: the route, whether it is a
// special cycle (and which) and the master swap, as one consistent reading
// of the registers.
struct UniverseChip::Access {
    std::optional<Route> route;
    uint32_t mode = 0;
    bool special = false;
    Swap swap = Swap::None;
    bool split = false;            // the special image: routes change by region
    uint64_t special_address = 0;  // the longword of the special cycle (mode != 0)
    uint64_t room = 0;             // bytes from the route's address before it wraps
};

UniverseChip::Access UniverseChip::access_for(unsigned image, uint64_t pci_address, unsigned size) {
    Access a;
    if (image == kSlsi) {
        // The special image's route depends on the region: decoded per access.
        std::lock_guard lock(regs_mutex_);
        a.route = route_locked(image, pci_address, size);
        a.special = a.route && special_cycle_locked(image, pci_address, a.mode);
        a.swap = master_swap_;
        a.split = true;
        return a;
    }
    const ImageRoute ir = image_route(image);
    if (ir.valid) {
        const uint64_t vme = (pci_address + ir.to) & 0xFFFFFFFFu;
        a.route = ir.route;
        a.route->address = vme & ir.route.mask;
        a.mode = ir.special_mode;
        a.special = ir.special_mode != 0 && (pci_address & ~3ull) == ir.special_address;
        a.special_address = ir.special_address;
        a.room = std::min(ir.route.mask - a.route->address, 0xFFFFFFFFu - vme) + 1;
    }
    a.swap = ir.swap;
    return a;
}

uint64_t UniverseChip::image_read(unsigned image, uint64_t pci_address, unsigned size) {
    const Access a = access_for(image, pci_address, size);
    const std::optional<Route>& route = a.route;
    const uint32_t mode = a.mode;
    const bool special = a.special;
    const Swap swap = a.swap;
    if (!route) {
        set_status(pci::kStatusSignalledTargetAbort);
        return all_ones(size);
    }
    if (special && mode == 1) return run_rmw(*route, pci_address, size);
    if (special && mode == 2) {
        const vme::Result r = master_.address_only(route->am, route->address & ~3ull);
        if (!r.ok()) {
            log_vme_error(*route, route->address);
            set_status(pci::kStatusSignalledTargetAbort);
        }
        return 0;
    }
    std::array<std::byte, 8> buf{};
    const auto data = std::span(buf.data(), size);
    uint64_t failed = 0;
    if (!move(*route, vme::Direction::Read, data, VmeAddress::incrementing, failed)) {
        log_vme_error(*route, failed);
        set_status(pci::kStatusSignalledTargetAbort);
        return all_ones(size);
    }
    apply_swap(swap, data);
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= static_cast<uint64_t>(buf[i]) << (8 * i);
    return v;
}

void UniverseChip::image_write(unsigned image, uint64_t pci_address, unsigned size, uint64_t value) {
    const Access a = access_for(image, pci_address, size);
    const std::optional<Route>& route = a.route;
    const uint32_t mode = a.mode;
    const bool special = a.special;
    std::array<std::byte, 8> buf{};
    const auto data = std::span(buf.data(), size);
    for (unsigned i = 0; i < size; ++i) buf[i] = static_cast<std::byte>(value >> (8 * i));
    apply_swap(a.swap, data);
    if (!route) {
        set_status(pci::kStatusSignalledTargetAbort);
        return;
    }
    if (special && mode == 2) {
        const vme::Result r = master_.address_only(route->am, route->address & ~3ull);
        if (!r.ok()) log_vme_error(*route, route->address);
        return;
    }
    uint64_t failed = 0;
    if (!move(*route, vme::Direction::Write, data, VmeAddress::incrementing, failed)) {
        // A posted write has already completed on PCI: only the log tells.
        log_vme_error(*route, failed);
        if (!route->posted) set_status(pci::kStatusSignalledTargetAbort);
    }
}

unsigned UniverseChip::run_cycle(const Access& a, unsigned size, size_t bytes) {
    if (!a.route || a.split || bytes > a.room) return 0;
    const Route& r = *a.route;
    if ((r.address & (size - 1)) != 0) return 0;
    // move(): block cycles for accesses of two beats or more, a lone MBLT
    // beat for 8 bytes on a D64 block image; single cycles of the width
    // otherwise.
    if (r.block_am != 0 && (size >= 2 * r.width || (r.width == 8 && size >= 8))) return 0;
    return std::min({r.width, 4u, size});
}

namespace {
// Whether [pci, pci + n) touches the special cycle's longword.
bool touches_special(uint32_t mode, uint64_t special, uint64_t pci, size_t n) {
    return mode != 0 && special + 4 > pci && special < pci + n;
}
}  // namespace

void UniverseChip::image_read_run(unsigned image, uint64_t pci_address, unsigned size, std::span<std::byte> bytes) {
    const Access a = access_for(image, pci_address, size);
    const size_t n = bytes.size() / size * size;
    const unsigned cycle = run_cycle(a, size, n);
    if (cycle == 0 || touches_special(a.mode, a.special_address, pci_address, n)) {
        for (size_t i = 0; i < n; i += size) {
            const uint64_t v = image_read(image, pci_address + i, size);
            std::memcpy(bytes.data() + i, &v, size);
        }
        return;
    }
    const Route& route = *a.route;
    size_t done = 0;
    while (done < n) {
        const vme::Result r = master_.read_run(route.am, route.address + done, cycle, bytes.subspan(done, n - done));
        if (r.ok()) break;
        // The access holding the failed cycle reads as all ones, as a
        // single access would; the run goes on after it.
        const size_t at = done + r.bytes / size * size;
        log_vme_error(route, route.address + done + r.bytes);
        set_status(pci::kStatusSignalledTargetAbort);
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), size, std::byte{0xFF});
        done = at + size;
    }
    if (a.swap != Swap::None)
        for (size_t i = 0; i < n; i += size) apply_swap(a.swap, bytes.subspan(i, size));
}

void UniverseChip::image_write_run(unsigned image, uint64_t pci_address, unsigned size,
                                   std::span<const std::byte> bytes) {
    const Access a = access_for(image, pci_address, size);
    const size_t n = bytes.size() / size * size;
    const unsigned cycle = run_cycle(a, size, n);
    // Swapped writes change the bytes first: access by access.
    if (cycle == 0 || a.swap != Swap::None || touches_special(a.mode, a.special_address, pci_address, n)) {
        for (size_t i = 0; i < n; i += size) {
            uint64_t v = 0;
            std::memcpy(&v, bytes.data() + i, size);
            image_write(image, pci_address + i, size, v);
        }
        return;
    }
    const Route& route = *a.route;
    size_t done = 0;
    while (done < n) {
        const vme::Result r = master_.write_run(route.am, route.address + done, cycle, bytes.subspan(done, n - done));
        if (r.ok()) break;
        log_vme_error(route, route.address + done + r.bytes);
        if (!route.posted) set_status(pci::kStatusSignalledTargetAbort);
        done += r.bytes / size * size + size;
    }
}

}  // namespace tarnwick::sim::universe
