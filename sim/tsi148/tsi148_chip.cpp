#include "sim/tsi148/tsi148_chip.h"

#include <bit>

#include "sim/tsi148/registers.h"

namespace tarnwick::sim::tsi148 {

namespace {

PciIdentity chip_identity(const ChipOptions& o) {
    PciIdentity id;
    id.vendor = Tsi148Chip::kVendor;
    id.device = Tsi148Chip::kDevice;
    id.revision = o.revision;
    id.class_code = 0x068000;  // bridge, other bridge
    id.interrupt_pin = 1;      // INTA
    id.status = 0x0210;        // medium DEVSEL timing, capabilities list
    // IOSP, MEMSP, MSTR, PERR and SERR are the command bits software can set.
    id.command_writable = 0x0147;
    return id;
}

std::array<BarSpec, 6> chip_bars() {
    std::array<BarSpec, 6> bars{};
    bars[0] = BarSpec{BarSpec::Kind::memory64, Tsi148Chip::kRegisterBlock, false};
    return bars;
}

// Global timeout codes: 8 us doubling up to 2048 us (code 8); others off.
vme::Nanoseconds global_timeout(uint32_t code) {
    if (code > 8) return vme::Nanoseconds{0};
    return std::chrono::microseconds(8u << code);
}

constexpr uint32_t kPcixCommandBits = 0x007F0000;    // DPERE, ERO, MMRBC, MOST
constexpr uint32_t kPcixStatusLatched = 0x200C0000;  // SCD, USC, RSCEM
constexpr uint32_t kPcixStatusFixed = 0x00030000;    // 64-bit device, 133 MHz capable

}  // namespace

Tsi148Chip::Tsi148Chip(AddressMap& pci_memory, vme::Backplane& bus, ChipOptions options)
    : PciDevice(chip_identity(options), chip_bars()),
      pci_memory_(pci_memory),
      bus_(bus),
      options_(std::move(options)),
      master_(bus, options_.name),
      sysfail_(bus, vme::Line::Sysfail),
      interrupter_(bus, vme::InterrupterOptions{options_.name, options_.slot, vme::Width::D8,
                                                vme::InterruptRelease::OnAcknowledge}),
      targets_{WindowTarget{*this, 0}, WindowTarget{*this, 1}, WindowTarget{*this, 2}, WindowTarget{*this, 3},
               WindowTarget{*this, 4}, WindowTarget{*this, 5}, WindowTarget{*this, 6}, WindowTarget{*this, 7}} {
    {
        std::lock_guard lock(mutex_);
        raw_write(0x34, 1, 0x40, 0xFF, 0);  // capabilities pointer: the PCI-X capability
    }
    reset_registers();
    for (unsigned i = 0; i < kSlaveImages; ++i) {
        slave_images_.push_back(std::make_unique<SlaveImage>(*this, i));
        slave_windows_.push_back(std::make_unique<vme::SlaveWindow>(bus_, *slave_images_.back()));
    }
    irq_lines_ = bus_.irq_lines();
    sysfail_line_ = bus_.line(vme::Line::Sysfail);
    acfail_line_ = bus_.line(vme::Line::Acfail);
    irq_sub_ = bus_.on_irq([this](int level, bool asserted) { on_irq(level, asserted); });
    line_sub_ = bus_.on_line([this](vme::Line line, bool asserted) { on_line(line, asserted); });
    ack_sub_ = interrupter_.on_acknowledged([this](int, uint32_t) { on_acknowledged(); });
    // Power-up state: VMCTRL's request settings, SYSFAIL driven (board fail
    // set) until software releases it, the CR/CSR slot at the board's slot.
    perform(Actions{.slaves = true, .master_settings = true, .controller = true, .sysfail = true});
    for (unsigned c = 0; c < kDmaChannels; ++c)
        dma_workers_[c] = std::make_unique<JobThread>([this, c] { dma_run(c); });
}

Tsi148Chip::~Tsi148Chip() {
    for (auto& a : dma_abort_) a = true;
    for (auto& w : dma_workers_) w.reset();
    irq_sub_.reset();
    line_sub_.reset();
    ack_sub_.reset();
    slave_windows_.clear();
    master_.unlock_all();
}

void Tsi148Chip::reset_registers() {
    std::lock_guard lock(regs_mutex_);
    regs_.fill(0);
    for (const RegisterInfo& r : register_table()) {
        if (r.offset < reg::kHeaderEnd) continue;  // the configuration header keeps its own state
        regs_[r.offset / 4] = r.reset & r.defined();
    }
    regs_[reg::VSTAT / 4] |= reg::kVstatBdfail | reg::kVstatPursts;
    regs_[reg::GCSR_CSR / 4] |= reg::kGcsrSfailen;
    regs_[reg::CBAR / 4] = static_cast<uint32_t>(options_.slot & 0x1F) << reg::kCbarShift;
    publish_routes_locked();
}

bool Tsi148Chip::sysfail_driven_locked() const {
    return (regs_[reg::VCTRL / 4] & reg::kVctrlSfailai) ||
           ((regs_[reg::VSTAT / 4] & reg::kVstatBdfail) && (regs_[reg::GCSR_CSR / 4] & reg::kGcsrSfailen));
}

uint32_t Tsi148Chip::value_locked(uint32_t dword, bool owned) const {
    const RegisterInfo* info = find_register(dword);
    if (!info) return 0;  // reserved: reads 0
    const uint32_t stored = regs_[dword / 4] & info->defined();
    const uint32_t slot = static_cast<uint32_t>(options_.slot) & 0x1F;
    // Geographic address parity: GA and GAP together have an odd number of ones.
    const bool gap = std::popcount(slot) % 2 == 0;
    switch (dword) {
        case reg::VMCTRL: {
            uint32_t v = stored & ~(reg::kVmctrlVsa | reg::kVmctrlDhb);
            if (v & reg::kVmctrlVs) v |= reg::kVmctrlVsa;
            if (dwb_ && owned) v |= reg::kVmctrlDhb;
            return v;
        }
        case reg::VSTAT: {
            uint32_t v = stored & (reg::kVstatBdfail | reg::kVstatPursts);
            if (v & reg::kVstatBdfail) v |= reg::kVstatBdfails;
            if (sysfail_line_) v |= reg::kVstatSysfls;
            if (acfail_line_) v |= reg::kVstatAcfails;
            if (options_.system_controller) v |= reg::kVstatScons;
            return v | (gap ? reg::kVstatGap : 0) | slot;
        }
        case reg::VICR: {
            uint32_t v = stored & ~(0x7u << reg::kVicrIrqlShift | 0x7u << reg::kVicrIrqlsShift | reg::kVicrIrqs);
            if (raised_level_ != 0) {
                const uint32_t level = static_cast<uint32_t>(raised_level_);
                v |= reg::kVicrIrqs | level << reg::kVicrIrqlsShift | level << reg::kVicrIrqlShift;
            }
            return v;
        }
        case reg::INTS: return ints_locked();
        case reg::INTC: return 0;
        case reg::GCSR_ID: return uint32_t{kDevice} << 16 | kVendor;
        case reg::GCSR_CSR: {
            uint32_t v = stored & ~(reg::kGcsrBdfails | reg::kGcsrScon | 0xFF00u | 0xFFu);
            if (regs_[reg::VSTAT / 4] & reg::kVstatBdfail) v |= reg::kGcsrBdfails;
            if (options_.system_controller) v |= reg::kGcsrScon;
            return v | (gap ? 1u << 13 : 0) | slot << reg::kGcsrGaShift | options_.revision;
        }
        case reg::CSRBCR:
        case reg::CSRBSR: {
            const uint32_t csr = regs_[reg::GCSR_CSR / 4];
            uint32_t v = regs_[reg::CSRBCR / 4] & reg::kCsrBerr;
            if (csr & reg::kGcsrLrst) v |= reg::kCsrLrst;
            if (csr & reg::kGcsrSfailen) v |= reg::kCsrSfail;
            if (csr & reg::kGcsrMen) v |= reg::kCsrMen;
            if (regs_[reg::VSTAT / 4] & reg::kVstatBdfail) v |= reg::kCsrBdfail;
            return v;
        }
        default: return stored;
    }
}

void Tsi148Chip::write_locked(uint32_t dword, uint32_t value, uint32_t lanes, Actions& act) {
    const RegisterInfo* info = find_register(dword);
    if (!info) return;
    const uint32_t bits = value & lanes;
    switch (dword) {
        case reg::INTC: {
            // ACFAIL and SYSFAIL stay set while their lines are asserted.
            uint32_t held = 0;
            if (acfail_line_) held |= 1u << reg::kIntAcfail;
            if (sysfail_line_) held |= 1u << reg::kIntSysfail;
            regs_[reg::INTS / 4] &= ~(bits & reg::kIntLatched & ~held);
            update_interrupts_locked();
            return;
        }
        case reg::CSRBCR:
        case reg::CSRBSR: {
            // One state behind both: ones written to BSR set, to BCR clear.
            // LRST, SYSFAIL enable and module enable are GCSR_CSR's bits.
            const bool set = dword == reg::CSRBSR;
            uint32_t& csr = regs_[reg::GCSR_CSR / 4];
            uint32_t& berr = regs_[reg::CSRBCR / 4];
            auto apply = [set](uint32_t& word, uint32_t bit, bool hit) {
                if (hit) word = set ? word | bit : word & ~bit;
            };
            const uint32_t before = csr;
            apply(csr, reg::kGcsrLrst, bits & reg::kCsrLrst);
            apply(csr, reg::kGcsrSfailen, bits & reg::kCsrSfail);
            apply(csr, reg::kGcsrMen, bits & reg::kCsrMen);
            apply(berr, reg::kCsrBerr, bits & reg::kCsrBerr);
            act.sysfail = act.sysfail || ((before ^ csr) & reg::kGcsrSfailen) != 0;
            return;
        }
        default: break;
    }
    const uint32_t old = regs_[dword / 4];
    const uint32_t wr = info->writable & lanes;
    uint32_t next = (old & ~wr) | (value & wr);
    next &= ~(bits & info->w1c);
    next |= bits & info->w1s;
    const uint32_t commands = bits & info->command;
    regs_[dword / 4] = next;
    const bool changed = next != old;

    if (dword >= reg::kOutboundBase && dword < reg::kOutboundBase + kOutboundWindows * reg::kOutboundStep) {
        act.decode = act.decode || changed;
        return;
    }
    if ((dword >= reg::kInboundBase && dword < reg::kInboundBase + kInboundWindows * reg::kInboundStep) ||
        (dword >= reg::GBAU && dword <= reg::LMAT) || dword == reg::CBAR) {
        act.slaves = act.slaves || changed;
        return;
    }
    for (unsigned c = 0; c < kDmaChannels; ++c) {
        if (dword != reg::dma(c, reg::kDctl)) continue;
        uint32_t& dsta = regs_[reg::dma(c, reg::kDsta) / 4];
        if (commands & reg::kDctlAbt) {
            dma_abort_[c] = true;
            if (dma_[c].paused) {
                // A paused transfer ends at once.
                dma_[c].paused = false;
                dsta = reg::kDstaAbt;
                latch_locked(reg::kIntDma0 + c);
            }
        }
        if (commands & reg::kDctlPau) dma_pause_[c] = true;
        if ((commands & reg::kDctlDgo) && !(dsta & reg::kDstaBsy)) {
            // Busy from the write on, so a poll right after it sees the run.
            dsta = reg::kDstaBsy;
            dma_abort_[c] = false;
            dma_pause_[c] = false;
            act.dma_go[c] = true;
        }
        return;
    }
    switch (dword) {
        case reg::RMWAU:
        case reg::RMWAL: publish_routes_locked(); break;
        case reg::VMCTRL:
            if ((next ^ old) & reg::kVmctrlDwb) act.dwb = (next & reg::kVmctrlDwb) != 0;
            if ((next ^ old) & (3u << reg::kVmctrlVrelShift | reg::kVmctrlVreqlMask)) act.master_settings = true;
            if ((next ^ old) & reg::kVmctrlRmwen) publish_routes_locked();
            break;
        case reg::VCTRL:
            if (commands & reg::kVctrlSreset) ++system_resets_;
            if (commands & reg::kVctrlLreset) ++local_resets_;
            act.sysfail = act.sysfail || ((next ^ old) & reg::kVctrlSfailai) != 0;
            act.controller = act.controller || ((next ^ old) & (reg::kVctrlRobin | reg::kVctrlGtoMask)) != 0;
            break;
        case reg::VSTAT:
            if (commands & reg::kVstatCpurst) regs_[dword / 4] &= ~reg::kVstatPursts;
            act.sysfail = act.sysfail || ((next ^ old) & reg::kVstatBdfail) != 0;
            break;
        case reg::GCSR_CSR: act.sysfail = act.sysfail || ((next ^ old) & reg::kGcsrSfailen) != 0; break;
        case reg::VEAT:
            // Clearing re-arms the whole log.
            if (commands & reg::kVeatVescl) regs_[reg::VEAU / 4] = regs_[reg::VEAL / 4] = regs_[reg::VEAT / 4] = 0;
            break;
        case reg::EDPAT:
            if (commands & reg::kEdpatEdpcl)
                for (uint32_t r = reg::EDPAU; r <= reg::EDPAT; r += 4) regs_[r / 4] = 0;
            break;
        case reg::VICR: {
            // IRQL is not kept: writing a non-zero level raises an interrupt
            // at that level with the status/ID the write leaves in STID.
            regs_[dword / 4] &= ~(0x7u << reg::kVicrIrqlShift);
            const int level = static_cast<int>((bits >> reg::kVicrIrqlShift) & 7);
            if ((commands & reg::kVicrIrqc) && raised_level_ != 0) {
                raised_level_ = 0;
                act.withdraw = true;
            }
            if (level != 0) {
                if (raised_level_ != 0) act.withdraw = true;
                raised_level_ = level;
                act.raise = level;
            }
            break;
        }
        case reg::INTEN:
            // An asserted ACFAIL or SYSFAIL latches once its source is enabled.
            if (acfail_line_) latch_locked(reg::kIntAcfail);
            if (sysfail_line_) latch_locked(reg::kIntSysfail);
            update_interrupts_locked();
            break;
        case reg::INTEO:
        case reg::INTM1:
        case reg::INTM2: update_interrupts_locked(); break;
        default: break;
    }
}

void Tsi148Chip::perform(const Actions& act) {
    if (act.decode) decode_changed();
    if (act.slaves) remap_slaves();
    uint32_t vmctrl, vctrl, stid;
    bool sysfail;
    {
        std::lock_guard lock(regs_mutex_);
        vmctrl = regs_[reg::VMCTRL / 4];
        vctrl = regs_[reg::VCTRL / 4];
        stid = regs_[reg::VICR / 4] & reg::kVicrStidMask;
        sysfail = sysfail_driven_locked();
        if (act.dwb) dwb_ = *act.dwb;
    }
    if (act.master_settings) {
        master_.set_request_level(static_cast<int>(vmctrl & reg::kVmctrlVreqlMask));
        // Release 0 gives the bus back when done; the others hold it until asked.
        const uint32_t vrel = (vmctrl >> reg::kVmctrlVrelShift) & 3;
        master_.set_release(vrel == 0 ? vme::BusRelease::WhenDone : vme::BusRelease::OnRequest);
    }
    if (act.dwb) {
        if (*act.dwb) {
            master_.request_lock();
        } else if (master_.lock_depth() > 0) {
            master_.unlock();
        } else {
            master_.cancel_request();
        }
    }
    if (act.controller && options_.system_controller) {
        bus_.set_bus_timeout(global_timeout(vctrl & reg::kVctrlGtoMask));
        bus_.set_arbitration((vctrl & reg::kVctrlRobin) ? vme::Arbitration::RoundRobin : vme::Arbitration::Priority);
    }
    if (act.sysfail) sysfail_.set(sysfail);
    if (act.withdraw) interrupter_.withdraw();
    if (act.raise) interrupter_.request(*act.raise, stid);
    for (unsigned c = 0; c < kDmaChannels; ++c)
        if (act.dma_go[c]) dma_workers_[c]->start();
}

uint32_t Tsi148Chip::lanes_of(uint32_t offset, unsigned size) {
    uint32_t lanes = 0;
    for (unsigned i = 0; i < size; ++i) lanes |= 0xFFu << (24 - 8 * ((offset + i) & 3));
    return lanes;
}

namespace {
// The block byte at `offset` of a register value: big-endian in the block.
uint8_t block_byte(uint32_t value, uint32_t offset) { return static_cast<uint8_t>(value >> (24 - 8 * (offset & 3))); }
}  // namespace

uint64_t Tsi148Chip::read_register(uint32_t offset, unsigned size) {
    if (offset >= kRegisterBlock || (size != 1 && size != 2 && size != 4 && size != 8) || offset % size != 0)
        return all_ones(size);
    if (size == 8) return read_register(offset, 4) | read_register(offset + 4, 4) << 32;
    if (offset < reg::kHeaderEnd) return config_read(offset, size);
    const uint32_t dword = offset & ~3u;
    uint32_t v;
    if (dword >= reg::VIACK1 && dword < reg::VIACK1 + 28) {
        // The read is the acknowledge cycle.
        v = static_cast<uint32_t>(acknowledge(static_cast<int>((dword - reg::VIACK1) / 4 + 1), size));
    } else {
        // Bus ownership is the backplane's state: ask it before taking the lock.
        const bool owned = dword == reg::VMCTRL && master_.lock_depth() > 0;
        std::lock_guard lock(regs_mutex_);
        v = value_locked(dword, owned);
    }
    uint64_t out = 0;
    for (unsigned i = 0; i < size; ++i) out |= uint64_t{block_byte(v, offset + i)} << (8 * i);
    return out;
}

void Tsi148Chip::write_register(uint32_t offset, unsigned size, uint64_t value) {
    if (offset >= kRegisterBlock || (size != 1 && size != 2 && size != 4 && size != 8) || offset % size != 0) return;
    if (size == 8) {
        write_register(offset, 4, value & 0xFFFFFFFFu);
        write_register(offset + 4, 4, value >> 32);
        return;
    }
    if (offset < reg::kHeaderEnd) {
        config_write(offset, size, static_cast<uint32_t>(value));
        return;
    }
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= static_cast<uint32_t>((value >> (8 * i)) & 0xFF) << (24 - 8 * ((offset + i) & 3));
    Actions act;
    {
        std::lock_guard lock(regs_mutex_);
        write_locked(offset & ~3u, v, lanes_of(offset, size), act);
        if (act.decode) publish_routes_locked();
    }
    perform(act);
}

void Tsi148Chip::block_read(uint32_t offset, std::span<std::byte> out) {
    const bool owned = master_.lock_depth() > 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t at = (offset + static_cast<uint32_t>(i)) & 0xFFF;
        if (at < reg::kHeaderEnd) {
            out[i] = static_cast<std::byte>(config_read(at, 1));
            continue;
        }
        std::lock_guard lock(regs_mutex_);
        out[i] = static_cast<std::byte>(block_byte(value_locked(at & ~3u, owned), at));
    }
}

void Tsi148Chip::block_write(uint32_t offset, std::span<const std::byte> in) {
    Actions act;
    size_t i = 0;
    while (i < in.size()) {
        const uint32_t at = (offset + static_cast<uint32_t>(i)) & 0xFFF;
        if (at < reg::kHeaderEnd) {
            config_write(at, 1, static_cast<uint8_t>(in[i]));
            ++i;
            continue;
        }
        // The bytes of one register go in one write.
        uint32_t v = 0, lanes = 0;
        const uint32_t dword = at & ~3u;
        for (; i < in.size() && (((offset + i) & 0xFFF) & ~3u) == dword; ++i) {
            const uint32_t shift = 24 - 8 * ((offset + i) & 3);
            v |= static_cast<uint32_t>(in[i]) << shift;
            lanes |= 0xFFu << shift;
        }
        std::lock_guard lock(regs_mutex_);
        write_locked(dword, v, lanes, act);
        if (act.decode) publish_routes_locked();
    }
    perform(act);
}

uint64_t Tsi148Chip::bar_read(unsigned, uint64_t offset, unsigned size) {
    return read_register(static_cast<uint32_t>(offset), size);
}

void Tsi148Chip::bar_write(unsigned, uint64_t offset, unsigned size, uint64_t value) {
    write_register(static_cast<uint32_t>(offset), size, value);
}

void Tsi148Chip::header_changed() { decode_changed(); }

uint32_t Tsi148Chip::extra_config_read(unsigned dword_offset) {
    switch (dword_offset) {
        case reg::PCFS_PCIXCAP: return 0x07 | pcix_command_;  // PCI-X capability, the last one
        case reg::PCFS_PCIXSTAT:
            return pcix_status_ | kPcixStatusFixed | uint32_t{options_.pci_bus} << 8 |
                   uint32_t{options_.pci_device & 0x1Fu} << 3;
        default: return 0;
    }
}

void Tsi148Chip::extra_config_write(unsigned dword_offset, uint32_t value, uint32_t mask) {
    if (dword_offset == reg::PCFS_PCIXCAP) {
        const uint32_t wr = mask & kPcixCommandBits;
        pcix_command_ = (pcix_command_ & ~wr) | (value & wr);
    } else if (dword_offset == reg::PCFS_PCIXSTAT) {
        pcix_status_ &= ~(value & mask & kPcixStatusLatched);
    }
}

void Tsi148Chip::set_pcix_status(uint32_t bits) {
    std::lock_guard lock(mutex_);
    pcix_status_ |= bits & kPcixStatusLatched;
}

void Tsi148Chip::wire_output(unsigned output, InterruptPin pin) {
    std::lock_guard lock(regs_mutex_);
    if (output == 0 || output >= kOutputs) return;
    outputs_[output] = pin;
    update_interrupts_locked();
}

bool Tsi148Chip::output_asserted(unsigned output) const {
    std::lock_guard lock(regs_mutex_);
    return output < kOutputs && output_state_[output];
}

bool Tsi148Chip::wait_dma_idle(unsigned channel, std::chrono::milliseconds limit) {
    return channel < kDmaChannels && dma_workers_[channel]->wait_idle(limit);
}

}  // namespace tarnwick::sim::tsi148
