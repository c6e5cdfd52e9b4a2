// The outbound windows: PCI accesses inside an enabled window become VME
// cycles of the window's address mode, cycle type and width at the PCI
// address plus the window's translation offset; read-modify-write cycles at
// the RMW address; the VME master's error log.
#include "sim/tsi148/registers.h"
#include "sim/tsi148/tsi148_chip.h"

namespace tarnwick::sim::tsi148 {

namespace {

using vme::Space;
using vme::Transfer;

constexpr uint8_t kTwoEdgeCode = vme::am::kTwoEdge6U;

uint64_t join(uint32_t upper, uint32_t lower) { return uint64_t{upper} << 32 | lower; }

}  // namespace

std::optional<Tsi148Chip::Route> Tsi148Chip::route_of(uint32_t attributes) {
    const uint32_t amode = attributes & reg::kAtAmodeMask;
    const bool super = (attributes & reg::kAtSup) != 0;
    const bool program = (attributes & reg::kAtPgm) != 0;
    const uint32_t tm = (attributes >> reg::kAtTmShift) & 7;
    const uint32_t dbw = (attributes >> reg::kAtDbwShift) & 3;
    Route r;
    r.width = dbw == 0 ? 2 : 4;
    if (amode >= 8 && amode <= 11) {
        // USER1..4: codes 10h..1Fh, four per mode, SUP and PGM the low bits.
        r.am = static_cast<uint8_t>(vme::am::kUserFirst + 4 * (amode - 8) + (super ? 2 : 0) + (program ? 1 : 0));
        return r;
    }
    Space space;
    switch (amode) {
        case 0: space = Space::A16; break;
        case 1: space = Space::A24; break;
        case 2: space = Space::A32; break;
        case 4: space = Space::A64; break;
        case 5: space = Space::CrCsr; break;
        default: return std::nullopt;  // reserved modes: nothing answers
    }
    r.mask = vme::space_last(space);
    r.am = vme::bridge_code(space, super, program, Transfer::Single);
    switch (tm) {
        case 1: r.block_am = vme::bridge_code(space, super, program, Transfer::Block); break;
        case 2:
            r.block_am = vme::bridge_code(space, super, program, Transfer::Mblt);
            r.width = 8;
            break;
        case 3:  // 2eVME
        case 4:  // 2eSST and 2eSST broadcast go out as two-edge transfers too
        case 5:
            r.block_am = kTwoEdgeCode;
            r.xam_space = space;
            r.width = 8;
            break;
        default: break;  // single cycles
    }
    if (r.block_am == 0) r.width = std::min(r.width, 4u);
    return r;
}

// Word 0: translation offset; word 1: code (bits 0-7), block code (8-15),
// width (16-19), valid (20), posted (21), 2eVME space (24-27); word 2: the
// space mask.
void Tsi148Chip::publish_routes_locked() {
    for (unsigned n = 0; n < kOutboundWindows; ++n) {
        const uint32_t otat = regs_[reg::outbound(n, reg::kOtat) / 4];
        const uint64_t offset =
            join(regs_[reg::outbound(n, reg::kOtofu) / 4], regs_[reg::outbound(n, reg::kOtofl) / 4] & 0xFFFF0000u);
        const std::optional<Route> route = route_of(otat);
        uint64_t w1 = 0, mask = 0;
        if (route && (otat & reg::kOtatEn)) {
            w1 = uint64_t{route->am} | uint64_t{route->block_am} << 8 | uint64_t{route->width & 0xF} << 16 |
                 uint64_t{1} << 20 | uint64_t{1} << 21 | uint64_t{static_cast<uint8_t>(route->xam_space)} << 24;
            mask = route->mask;
        }
        routes_[n].write({offset, w1, mask});
    }
    const uint64_t rmw = join(regs_[reg::RMWAU / 4], regs_[reg::RMWAL / 4]) & ~3ull;
    rmw_.write({(regs_[reg::VMCTRL / 4] & reg::kVmctrlRmwen) ? rmw | 1 : 0});
}

Tsi148Chip::WindowRoute Tsi148Chip::window_route(unsigned window) const {
    const auto w = routes_[window].read();
    WindowRoute wr;
    wr.offset = w[0];
    wr.route.am = static_cast<uint8_t>(w[1]);
    wr.route.block_am = static_cast<uint8_t>(w[1] >> 8);
    wr.route.width = static_cast<unsigned>(w[1] >> 16) & 0xF;
    wr.valid = (w[1] >> 20 & 1) != 0;
    wr.route.posted = (w[1] >> 21 & 1) != 0;
    wr.route.xam_space = static_cast<Space>(w[1] >> 24 & 0xF);
    wr.route.mask = w[2];
    return wr;
}

std::vector<PciDecode> Tsi148Chip::decodes() {
    std::vector<PciDecode> out = PciDevice::decodes();
    if (!(command() & pci::kCommandMemory)) return out;
    std::lock_guard lock(regs_mutex_);
    for (unsigned n = 0; n < kOutboundWindows; ++n) {
        if (!(regs_[reg::outbound(n, reg::kOtat) / 4] & reg::kOtatEn)) continue;
        // 64 KB granularity; the end takes in the whole of its last 64 KB.
        const uint64_t start =
            join(regs_[reg::outbound(n, reg::kOtsau) / 4], regs_[reg::outbound(n, reg::kOtsal) / 4] & 0xFFFF0000u);
        const uint64_t end =
            join(regs_[reg::outbound(n, reg::kOteau) / 4], regs_[reg::outbound(n, reg::kOteal) / 4] | 0xFFFFu);
        if (end < start || end - start == ~0ull) continue;
        out.push_back(
            PciDecode{PciDecode::Space::memory, hal::AddressRange{start, end - start + 1}, &targets_[n], start});
    }
    return out;
}

bool Tsi148Chip::rmw_address(uint64_t pci_address) const {
    const uint64_t w = rmw_.read()[0];
    return (w & 1) != 0 && (pci_address & ~3ull) == (w & ~3ull);
}

void Tsi148Chip::set_direct_memory(DirectMemory resolver) {
    std::lock_guard lock(regs_mutex_);
    direct_memory_ = std::move(resolver);
}

std::optional<hal::RamView> Tsi148Chip::window_direct_view(unsigned window, uint64_t pci_address, uint64_t length) {
    const WindowRoute wr = window_route(window);
    if (!wr.valid || length == 0) return std::nullopt;
    // The RMW address needs the chip.
    const uint64_t rmw = rmw_.read()[0];
    if ((rmw & 1) && (rmw & ~3ull) + 3 >= pci_address && (rmw & ~3ull) < pci_address + length) return std::nullopt;
    const uint64_t address = (pci_address + wr.offset) & wr.route.mask;
    if (length - 1 > wr.route.mask - address) return std::nullopt;
    DirectMemory resolver;
    {
        std::lock_guard lock(regs_mutex_);
        resolver = direct_memory_;
    }
    if (!resolver) return std::nullopt;
    return resolver(wr.route.am, address, length);
}

uint64_t Tsi148Chip::window_read(unsigned window, uint64_t pci_address, unsigned size) {
    const WindowRoute wr = window_route(window);
    if (!wr.valid) {
        set_status(pci::kStatusSignalledTargetAbort);
        return all_ones(size);
    }
    Route route = wr.route;
    route.address = (pci_address + wr.offset) & route.mask;
    if (rmw_address(pci_address)) return run_rmw(route, pci_address, size);
    std::array<std::byte, 8> buf{};
    const auto data = std::span(buf.data(), size);
    vme::MoveFailure failure;
    if (!vme::move_cycles(master_, route, vme::Direction::Read, data, true, failure)) {
        log_vme_error(failure.block ? route.block_am : route.am, failure, false);
        set_status(pci::kStatusSignalledTargetAbort);
        return all_ones(size);
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= static_cast<uint64_t>(buf[i]) << (8 * i);
    return v;
}

void Tsi148Chip::window_write(unsigned window, uint64_t pci_address, unsigned size, uint64_t value) {
    const WindowRoute wr = window_route(window);
    if (!wr.valid) {
        set_status(pci::kStatusSignalledTargetAbort);
        return;
    }
    Route route = wr.route;
    route.address = (pci_address + wr.offset) & route.mask;
    std::array<std::byte, 8> buf{};
    const auto data = std::span(buf.data(), size);
    for (unsigned i = 0; i < size; ++i) buf[i] = static_cast<std::byte>(value >> (8 * i));
    // Writes are posted: a failure only shows in the error log.
    vme::MoveFailure failure;
    if (!vme::move_cycles(master_, route, vme::Direction::Write, data, true, failure))
        log_vme_error(failure.block ? route.block_am : route.am, failure, true);
}

uint64_t Tsi148Chip::run_rmw(const Route& route, uint64_t pci_address, unsigned size) {
    if (size > 4) return all_ones(size);
    uint32_t en, cmp, swp;
    {
        std::lock_guard lock(regs_mutex_);
        // These three hold data in PCI byte-lane order: byte 228h+n of the
        // block (its bits 31-8n..24-8n) is lane n.
        en = __builtin_bswap32(regs_[reg::RMWEN / 4]);
        cmp = __builtin_bswap32(regs_[reg::RMWC / 4]);
        swp = __builtin_bswap32(regs_[reg::RMWS / 4]);
    }
    const unsigned lane = static_cast<unsigned>(pci_address & 3);
    uint32_t seen = 0;
    const vme::Result r =
        vme::bridge_read_modify_write(master_, route.am, route.address, size, lane, en, cmp, swp, seen);
    if (!r.ok()) {
        log_vme_error(route.am, vme::MoveFailure{route.address, size, false, r}, false);
        set_status(pci::kStatusSignalledTargetAbort);
        return all_ones(size);
    }
    return (seen >> (8 * lane)) & static_cast<uint32_t>(all_ones(size));
}

uint64_t Tsi148Chip::acknowledge(int level, unsigned size) {
    const vme::Width width = size == 1 ? vme::Width::D8 : size == 2 ? vme::Width::D16 : vme::Width::D32;
    const vme::Result r = master_.acknowledge(level, width);
    if (!r.ok()) {
        // Nobody answered: an exception in the log, all ones on PCI.
        log_vme_error(0, vme::MoveFailure{static_cast<uint64_t>(level), vme::bytes_of(width), false, r}, false, true);
        return 0xFFFFFFFFu;
    }
    return r.value;
}

void Tsi148Chip::log_vme_error(uint8_t am, const vme::MoveFailure& failure, bool write, bool iack) {
    std::lock_guard lock(regs_mutex_);
    uint32_t& veat = regs_[reg::VEAT / 4];
    if (veat & reg::kVeatVes) {
        veat |= reg::kVeatVeof;
    } else {
        // The signals of the failed cycle, each bit set while its line was
        // asserted: the data strobes and LWORD by the bytes it moved.
        const uint64_t a = failure.address;
        uint32_t v = reg::kVeatVes | static_cast<uint32_t>(am & 0x3F) << reg::kVeatAmShift;
        if (write) v |= reg::kVeatWrite;
        if (iack) v |= reg::kVeatIack;
        if (failure.result.status == vme::Status::BusError) v |= reg::kVeatBerr;
        if (failure.size >= 3 || (failure.size == 2 && (a & 1))) v |= reg::kVeatLword;
        if (failure.size >= 2)
            v |= reg::kVeatDs0 | reg::kVeatDs1;
        else
            v |= (a & 1) ? reg::kVeatDs0 : reg::kVeatDs1;
        if (failure.block && am == kTwoEdgeCode) v |= reg::kVeat2est;
        regs_[reg::VEAU / 4] = static_cast<uint32_t>(a >> 32);
        regs_[reg::VEAL / 4] = static_cast<uint32_t>(a);
        veat = v;
    }
    latch_locked(reg::kIntVerr);
}

void Tsi148Chip::log_pci_error(uint64_t pci_address, bool write) {
    std::lock_guard lock(regs_mutex_);
    uint32_t& edpat = regs_[reg::EDPAT / 4];
    if (edpat & reg::kEdpatEdpst) {
        edpat |= reg::kEdpatEdpof;
    } else {
        // A master abort: nothing decodes the address.  Command: memory
        // write (7) or read (6), all byte enables.
        regs_[reg::EDPAU / 4] = static_cast<uint32_t>(pci_address >> 32);
        regs_[reg::EDPAL / 4] = static_cast<uint32_t>(pci_address);
        regs_[reg::EDPXA / 4] = 0;
        regs_[reg::EDPXS / 4] = 0;
        edpat = reg::kEdpatEdpst | reg::kEdpatRma | (write ? 7u : 6u);
    }
    set_status(pci::kStatusReceivedMasterAbort);
    latch_locked(reg::kIntPerr);
}

}  // namespace tarnwick::sim::tsi148
