#include "sim/universe/universe_chip.h"

#include "sim/universe/registers.h"

namespace tarnwick::sim::universe {

namespace {

PciIdentity chip_identity(const ChipOptions& o) {
    PciIdentity id;
    id.vendor = UniverseChip::kVendor;
    id.device = UniverseChip::kDevice;
    id.revision = o.revision;
    id.class_code = 0x068000;  // bridge, other bridge
    id.interrupt_pin = 1;      // LINT#0 leaves the chip as INTA#
    id.status = 0x0200;        // medium DEVSEL timing
    // IOS, MS, BM, PERESP and SERR_EN are the command bits software can set.
    id.command_writable = 0x0147;
    return id;
}

// Both BARs show the same register block, one in memory space and one in I/O space; the option
// picks which comes first. Revision 0 has just the first, and the other entries keep their
// default.
std::array<BarSpec, 6> chip_bars(const ChipOptions& o) {
    std::array<BarSpec, 6> bars{};
    const BarSpec memory{BarSpec::Kind::memory32, UniverseChip::kRegisterBlock, false};
    const BarSpec io{BarSpec::Kind::io, UniverseChip::kRegisterBlock, false};
    bars[0] = o.registers_in_io ? io : memory;
    if (o.revision >= 1) bars[1] = o.registers_in_io ? memory : io;
    return bars;
}

vme::Nanoseconds bus_timeout_of(uint32_t code) {
    // 0 off, then 16 us doubling up to 1024 us.
    if (code == 0) return vme::Nanoseconds{0};
    // Code 3 gives 16 << 2 = 64 us and code 7 gives 1024 us. Codes 8 to 15 also fit the register
    // field and are held at 1024 us. Code 0 has to return earlier, since the shift count would
    // wrap below zero.
    return std::chrono::microseconds(16u << (std::min<uint32_t>(code, 7) - 1));
}

}  // namespace

UniverseChip::UniverseChip(AddressMap& pci_memory, vme::Backplane& bus, ChipOptions options)
    : PciDevice(chip_identity(options), chip_bars(options)),
      pci_memory_(pci_memory),
      bus_(bus),
      options_(std::move(options)),
      master_(bus, options_.name),
      sysfail_(bus, vme::Line::Sysfail),
      interrupter_(bus, vme::InterrupterOptions{options_.name, options_.slot, vme::Width::D8,
                                                vme::InterruptRelease::OnAcknowledge}),
      targets_{ImageTarget{*this, 0}, ImageTarget{*this, 1}, ImageTarget{*this, 2},
               ImageTarget{*this, 3}, ImageTarget{*this, 4}, ImageTarget{*this, 5},
               ImageTarget{*this, 6}, ImageTarget{*this, 7}, ImageTarget{*this, kSlsi}} {
    // Only the latency timer's top five bits exist; the cache line size
    // byte is not implemented.
    set_writable(pci::kLatencyTimer, 1, 0xF8);
    set_writable(pci::kCacheLineSize, 1, 0x00);
    reset_registers();
    for (unsigned i = 0; i < 10; ++i) {
        slave_images_.push_back(std::make_unique<SlaveImage>(*this, i));
        slave_windows_.push_back(std::make_unique<vme::SlaveWindow>(bus_, *slave_images_.back()));
    }
    master_.set_request_level(3);
    master_.set_release(vme::BusRelease::OnRequest);
    sysfail_line_ = bus_.line(vme::Line::Sysfail);
    acfail_line_ = bus_.line(vme::Line::Acfail);
    grant_sub_ = master_.on_granted([this] {
        std::lock_guard lock(regs_mutex_);
        if (!vown_) return;
        regs_[reg::LINT_STAT / 4] |= 1u << reg::kLintVown;
        update_interrupts_locked();
    });
    irq_sub_ = bus_.on_irq([this](int, bool asserted) {
        if (asserted) service_irqs();
    });
    line_sub_ = bus_.on_line([this](vme::Line line, bool asserted) {
        if (line == vme::Line::Sysreset) return;  // the chip has no status for it
        std::lock_guard lock(regs_mutex_);
        const unsigned bit = line == vme::Line::Sysfail ? reg::kLintSysfail : reg::kLintAcfail;
        (line == vme::Line::Sysfail ? sysfail_line_ : acfail_line_) = asserted;
        if (asserted) regs_[reg::LINT_STAT / 4] |= 1u << bit;
        update_interrupts_locked();
    });
    ack_sub_ = interrupter_.on_acknowledged([this](int level, uint32_t) { on_acknowledged(level); });
    // The chip drives SYSFAIL from reset until software releases it.
    sysfail_.set(true);
    if (options_.system_controller) perform(Actions{.controller = true});
    dma_worker_ = std::thread([this] { dma_thread(); });
}

UniverseChip::~UniverseChip() {
    {
        // The flags change under the mutex the worker waits with, so it cannot check them, miss
        // the notify and sleep on.
        std::lock_guard lock(dma_mutex_);
        dma_quit_ = true;
        dma_stop_ = true;
    }
    dma_cv_.notify_all();
    if (dma_worker_.joinable()) dma_worker_.join();
    // The worker has ended by now. The callbacks go next, so no bus event enters an object being
    // taken down, then the windows before the images they were built on, and finally the bus
    // locks.
    grant_sub_.reset();
    irq_sub_.reset();
    line_sub_.reset();
    ack_sub_.reset();
    slave_windows_.clear();
    master_.unlock_all();
}

// Reset values, reads and write masks pass through here, so on revision 0 a bit of a later chip
// reads 0 and ignores writes.
uint32_t UniverseChip::mask_of(const RegisterInfo& info, uint32_t bits) const {
    return options_.revision == 0 ? bits & ~info.later_only : bits;
}

void UniverseChip::reset_registers() {
    std::lock_guard lock(regs_mutex_);
    regs_.fill(0);
    for (const RegisterInfo& r : register_table()) {
        if (r.offset < reg::kHeaderEnd) continue;  // the configuration header keeps its own state
        regs_[r.offset / 4] = mask_of(r, r.reset & r.defined());
    }
    // Set after the loop, which would overwrite it. perform tests this bit before it touches the
    // bus settings.
    if (options_.system_controller) regs_[reg::MISC_CTL / 4] |= reg::kMiscSyscon;
    // Matches the SYSFAIL line, which the constructor drives. Both VCSR registers share this one
    // word.
    regs_[reg::VCSR_CLR / 4] = reg::kCsrSysfail;
    // FIFOs empty, the chip not driving BBSY (the bit reads 1 when negated).
    regs_[reg::MISC_STAT / 4] = reg::kStatMybbsy | reg::kStatTxfe | reg::kStatRxfe;
    publish_routes_locked();
}

uint32_t UniverseChip::read_locked(uint32_t offset) {
    const RegisterInfo* info = find_register(offset);
    if (!info) return 0;  // reserved: reads 0
    switch (offset) {
        case reg::LINT_STAT: {
            uint32_t v = regs_[offset / 4];
            if (sysfail_line_) v |= 1u << reg::kLintSysfail;
            if (acfail_line_) v |= 1u << reg::kLintAcfail;
            return mask_of(*info, v);
        }
        case reg::VCSR_SET: return regs_[reg::VCSR_CLR / 4];
        default: return mask_of(*info, regs_[offset / 4] & info->defined());
    }
}

void UniverseChip::store_locked(uint32_t offset, uint32_t value) { regs_[offset / 4] = value; }

uint64_t UniverseChip::read_register(uint32_t offset, unsigned size) {
    if (offset >= kRegisterBlock || (size != 1 && size != 2 && size != 4 && size != 8) || offset % size != 0)
        return all_ones(size);
    // The halves are separate reads that lock separately, so a change in between can show in one
    // and not the other.
    if (size == 8) return read_register(offset, 4) | read_register(offset + 4, 4) << 32;
    if (offset < reg::kHeaderEnd) return config_read(offset, size);
    const uint32_t dword = offset & ~3u;
    // Bus ownership is the backplane's state: ask it before taking the lock.
    const bool owned = dword == reg::MAST_CTL && master_.lock_depth() > 0;
    uint32_t v;
    {
        std::lock_guard lock(regs_mutex_);
        v = read_locked(dword);
        // The master can also hold the bus for other cycles, so the acknowledge needs VOWN
        // requested as well as a lock held.
        if (dword == reg::MAST_CTL && vown_ && owned) v |= reg::kMastVownAck;
    }
    // A byte read at an offset ending in 2 shifts by 16 and returns bits 23 to 16.
    const unsigned shift = (offset & 3) * 8;
    return (v >> shift) & static_cast<uint32_t>(all_ones(size));
}

void UniverseChip::write_register(uint32_t offset, unsigned size, uint64_t value) {
    if (offset >= kRegisterBlock || (size != 1 && size != 2 && size != 4 && size != 8) || offset % size != 0) {
        ++ignored_writes_;
        return;
    }
    if (size == 8) {
        write_register(offset, 4, value & 0xFFFFFFFFu);
        write_register(offset + 4, 4, value >> 32);
        return;
    }
    if (offset < reg::kHeaderEnd) {
        config_write(offset, size, static_cast<uint32_t>(value));
        return;
    }
    if (size != 4) {
        ++ignored_writes_;
        return;
    }
    Actions act;
    {
        std::lock_guard lock(regs_mutex_);
        const uint32_t before = regs_[offset / 4];
        apply_write_locked(offset, static_cast<uint32_t>(value), act);
        // The routes follow from the registers alone: a write that left its
        // register as it was leaves them as they are.
        if (regs_[offset / 4] != before && affects_routes(offset)) publish_routes_locked();
    }
    // Most writes of a reset change nothing the chip acts on.
    if (act.any()) perform(act);
}

void UniverseChip::apply_write_locked(uint32_t offset, uint32_t value, Actions& act) {
    const RegisterInfo* info = find_register(offset);
    if (!info) return;
    if (offset == reg::VCSR_CLR || offset == reg::VCSR_SET) {
        // One state behind both: ones written to SET assert, to CLR negate.
        // RESET is writable only from VME.
        uint32_t& state = regs_[reg::VCSR_CLR / 4];
        const uint32_t before = state;
        if (offset == reg::VCSR_SET)
            state |= value & reg::kCsrSysfail;
        else
            state &= ~(value & reg::kCsrSysfail);
        act.sysfail = state != before;
        return;
    }
    const uint32_t old = regs_[offset / 4];
    const uint32_t wr = mask_of(*info, info->writable);
    uint32_t next = (old & ~wr) | (value & wr);
    next &= ~(value & mask_of(*info, info->w1c));
    next |= value & mask_of(*info, info->w1s);
    const uint32_t commands = value & mask_of(*info, info->command);
    store_locked(offset, next);

    for (unsigned i = 0; i < image_count(); ++i) {
        // Control, base and bound decide what the image decodes; base and
        // bound of an image that is off decode nothing either way.
        if (offset < reg::kLsiBase[i] || offset >= reg::kLsiBase[i] + reg::kImageTo || next == old) continue;
        const bool control = offset == reg::kLsiBase[i];
        const uint32_t ctl = regs_[reg::kLsiBase[i] / 4];
        if (control ? ((old | next) & reg::kCtlEn) != 0 : (ctl & reg::kCtlEn) != 0) act.decode = true;
    }
    for (unsigned i = 0; i < image_count(); ++i) {
        if (offset >= reg::kVsiBase[i] && offset <= reg::kVsiBase[i] + reg::kImageTo)
            act.slaves = act.slaves || next != old;
    }
    switch (offset) {
        case reg::LM_CTL:
        case reg::LM_BS:
        case reg::VRAI_CTL:
        case reg::VRAI_BS:
        case reg::USER_AM: act.slaves = next != old; break;
        case reg::SLSI: act.decode = next != old; break;
        case reg::L_CMDERR:
        case reg::V_AMERR:
            // Clearing the valid bit clears and re-arms the whole log.
            if (value & reg::kLogValid) {
                store_locked(offset, 0);
                store_locked(offset + 4, 0);
            }
            break;
        case reg::DGCS:
            if (commands & reg::kDgcsStopReq) dma_stop_ = true;
            if (commands & reg::kDgcsHaltReq) dma_halt_ = true;
            if ((commands & reg::kDgcsGo) && !(old & reg::kDgcsAct)) {
                // Active from the write on, so a poll right after GO sees it.
                act.dma_go = true;
                dma_stop_ = (commands & reg::kDgcsStopReq) != 0;
                dma_halt_ = (commands & reg::kDgcsHaltReq) != 0;
                next |= reg::kDgcsAct;
                std::lock_guard dma(dma_mutex_);
                dma_active_ = true;
            }
            store_locked(offset, next);
            break;
        case reg::LINT_EN:
            if ((next & ~old) & (1u << reg::kLintSwInt)) regs_[reg::LINT_STAT / 4] |= 1u << reg::kLintSwInt;
            act.service_irqs = true;
            update_interrupts_locked();
            break;
        case reg::LINT_STAT:
            act.service_irqs = true;
            update_interrupts_locked();
            break;
        case reg::LINT_MAP0:
        case reg::LINT_MAP1:
        case reg::LINT_MAP2: update_interrupts_locked(); break;
        case reg::VINT_EN: {
            const uint32_t rising = next & ~old;
            uint32_t& stat = regs_[reg::VINT_STAT / 4];
            if (options_.revision >= 1) {
                for (int level = 1; level <= 7; ++level) {
                    if (rising & (1u << (24 + level))) {
                        stat |= 1u << (24 + level);
                        act.sw_irq[level] = true;
                    }
                }
            }
            if (rising & (1u << 12)) {
                const int level = static_cast<int>((regs_[reg::VINT_MAP1 / 4] >> 16) & 7);
                if (level != 0) {
                    stat |= 1u << 12;
                    act.sw_irq[level] = true;
                }
            }
            break;
        }
        case reg::VINT_STAT: {
            const uint32_t cleared = old & ~next;
            for (int level = 1; level <= 7; ++level)
                if (cleared & (1u << (24 + level))) act.sw_irq[level] = false;
            if (cleared & (1u << 12)) {
                const int level = static_cast<int>((regs_[reg::VINT_MAP1 / 4] >> 16) & 7);
                if (level != 0) act.sw_irq[level] = false;
            }
            break;
        }
        case reg::MAST_CTL:
            if ((next ^ old) & reg::kMastVown) act.vown = (next & reg::kMastVown) != 0;
            if ((next ^ old) & (reg::kMastVrel | (3u << reg::kMastVrlShift))) act.master_settings = true;
            break;
        case reg::MISC_CTL:
            if (commands & reg::kMiscSwLrst) ++local_resets_;
            if (commands & reg::kMiscSwSrst) ++system_resets_;
            act.controller = next != old;
            break;
        default: break;
    }
}

void UniverseChip::perform(const Actions& act) {
    if (act.decode) decode_changed();
    if (act.slaves) remap_slaves();
    uint32_t mast, misc, csr, statid;
    {
        std::lock_guard lock(regs_mutex_);
        mast = regs_[reg::MAST_CTL / 4];
        misc = regs_[reg::MISC_CTL / 4];
        csr = regs_[reg::VCSR_CLR / 4];
        statid = regs_[reg::STATID / 4];
        if (act.vown) vown_ = *act.vown;
    }
    if (act.master_settings) {
        master_.set_request_level(static_cast<int>((mast >> reg::kMastVrlShift) & 3));
        master_.set_release((mast & reg::kMastVrel) ? vme::BusRelease::OnRequest : vme::BusRelease::WhenDone);
    }
    if (act.vown) {
        if (*act.vown) {
            master_.request_lock();
        } else if (master_.lock_depth() > 0) {
            master_.unlock();
        } else {
            master_.cancel_request();
        }
    }
    if (act.controller && (misc & reg::kMiscSyscon)) {
        bus_.set_bus_timeout(bus_timeout_of(misc >> reg::kMiscVbtoShift & 0xF));
        bus_.set_arbitration((misc & reg::kMiscVarb) ? vme::Arbitration::Priority : vme::Arbitration::RoundRobin);
    }
    if (act.sysfail) sysfail_.set((csr & reg::kCsrSysfail) != 0);
    for (int level = 1; level <= 7; ++level) {
        if (!act.sw_irq[level]) continue;
        // Generated interrupts present an even status/ID: STATID bits 31..25.
        if (*act.sw_irq[level])
            interrupter_.request(level, (statid >> 24) & 0xFE);
        else
            interrupter_.withdraw(level);
    }
    if (act.dma_go) {
        std::lock_guard lock(dma_mutex_);
        dma_start_ = true;
        dma_cv_.notify_all();
    }
    if (act.service_irqs) service_irqs();
}

uint64_t UniverseChip::bar_read(unsigned, uint64_t offset, unsigned size) {
    return read_register(static_cast<uint32_t>(offset), size);
}

void UniverseChip::bar_write(unsigned, uint64_t offset, unsigned size, uint64_t value) {
    write_register(static_cast<uint32_t>(offset), size, value);
}

// The command register holds the I/O and memory enables that decodes tests, so a header change can
// add or remove ranges.
void UniverseChip::header_changed() { decode_changed(); }

void UniverseChip::wire_lint(unsigned lint, InterruptPin pin) {
    std::lock_guard lock(regs_mutex_);
    if (lint >= 8) return;
    lint_pins_[lint] = pin;
    // An interrupt already pending reaches the new pin at once.
    update_interrupts_locked();
}

bool UniverseChip::lint_asserted(unsigned lint) const {
    std::lock_guard lock(regs_mutex_);
    return lint < 8 && lint_state_[lint];
}

void UniverseChip::set_master_swap(Swap swap) {
    std::lock_guard lock(regs_mutex_);
    master_swap_ = swap;
    // The swap takes effect through the published routes; without this, accesses would go on with
    // the old one.
    publish_routes_locked();
}

std::vector<PciDecode> UniverseChip::decodes() {
    std::vector<PciDecode> out = PciDevice::decodes();
    out.reserve(out.size() + image_count() + 1);
    const uint16_t cmd = command();
    std::lock_guard lock(regs_mutex_);
    auto add = [&](uint32_t las, uint64_t base, uint64_t bound, unsigned image) {
        if (bound <= base || las > 1) return;
        const bool io = las == 1;
        if (io ? !(cmd & pci::kCommandIo) : !(cmd & pci::kCommandMemory)) return;
        out.push_back(PciDecode{io ? PciDecode::Space::io : PciDecode::Space::memory,
                                hal::AddressRange{base, bound - base}, &targets_[image], base});
    };
    for (unsigned i = 0; i < image_count(); ++i) {
        const uint32_t ctl = regs_[reg::kLsiBase[i] / 4];
        if (!(ctl & reg::kCtlEn)) continue;
        add(ctl & reg::kCtlLas, regs_[(reg::kLsiBase[i] + reg::kImageBs) / 4],
            regs_[(reg::kLsiBase[i] + reg::kImageBd) / 4], i);
    }
    const uint32_t slsi = regs_[reg::SLSI / 4];
    if (slsi & reg::kCtlEn) {
        const uint64_t base = static_cast<uint64_t>((slsi >> 2) & 0x3F) << 26;
        add(slsi & reg::kCtlLas, base, base + (64ull << 20), kSlsi);
    }
    return out;
}

}  // namespace tarnwick::sim::universe
