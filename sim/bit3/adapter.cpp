// The PCI card: identity and BARs, the I/O registers, the PCI interrupt,
// and the link with its faults.
#include "sim/bit3/adapter.h"

#include <algorithm>

#include "sim/bit3/register_table.h"

namespace tarnwick::sim::bit3 {

namespace {

PciIdentity card_identity() {
    PciIdentity id;
    id.vendor = Bit3Adapter::kVendor;
    id.device = Bit3Adapter::kDevice;
    id.class_code = 0x068000;  // bridge, other bridge
    id.interrupt_pin = 1;
    id.status = 0x0200;  // medium DEVSEL timing
    // IOS, MS, BM, PERESP and SERR_EN are the command bits software can set.
    id.command_writable = 0x0147;
    return id;
}

std::array<BarSpec, 6> card_bars() {
    std::array<BarSpec, 6> bars{};
    bars[0] = {BarSpec::Kind::io, reg::kIoSize, false};
    bars[2] = {BarSpec::Kind::memory32, reg::kMapSize, false};
    bars[3] = {BarSpec::Kind::memory32, reg::kWindowSize, false};
    return bars;
}

uint8_t byte_mask(const RegisterInfo& r, uint32_t bits, uint32_t offset) {
    return static_cast<uint8_t>(bits >> (8 * (offset - r.offset)));
}

bool overlaps(uint32_t offset, unsigned size, uint32_t first, uint32_t last) {
    return offset <= last && offset + size > first;
}

}  // namespace

Bit3Adapter::Bit3Adapter(AddressMap& pci_memory, vme::Backplane& bus, AdapterOptions options)
    : PciDevice(card_identity(), card_bars()),
      pci_memory_(pci_memory),
      bus_(bus),
      options_(std::move(options)),
      master_(bus, options_.name),
      sysreset_(bus, vme::Line::Sysreset),
      map_(std::make_unique<std::array<std::atomic<uint32_t>, reg::kMapRegisters>>()),
      pc_window_slot_(bus, pc_window_),
      register_block_slot_(bus, register_block_) {
    set_writable(pci::kLatencyTimer, 1, 0xF8);
    set_writable(pci::kCacheLineSize, 1, 0x00);
    for (auto& word : *map_) word.store(reg::kMapInvalid, std::memory_order_relaxed);
    cable_ = options_.cable_connected;
    power_ = options_.remote_power;
    master_.set_request_level(std::clamp(options_.request_level, 0, 3));
    master_.set_release(vme::BusRelease::WhenDone);
    if (options_.dual_port_size != 0) {
        vme::MemoryOptions m;
        m.name = options_.name + "-dual-port";
        m.space = options_.dual_port_space;
        m.base = options_.dual_port_base;
        m.size = options_.dual_port_size;
        vme::AmFilter f;
        f.mblt = false;
        m.ams = vme::AmSet::of(m.space, f);
        m.max_width = vme::Width::D32;
        dual_port_ = std::make_unique<vme::MemoryBoard>(bus_, m);
        dual_port_->set_present(false);  // until the PC resets the remote card
    }
    irq_lines_ = bus_.irq_lines();
    irq_sub_ = bus_.on_irq([this](int level, bool asserted) {
        std::lock_guard lock(mutex_);
        const uint8_t bit = static_cast<uint8_t>(1u << level);
        irq_lines_ = asserted ? irq_lines_ | bit : irq_lines_ & ~bit;
        update_interrupt_locked();
    });
}

Bit3Adapter::~Bit3Adapter() {
    irq_sub_.reset();
    pc_window_slot_.unmap();
    register_block_slot_.unmap();
    master_.unlock_all();
}

// ---- PCI side

uint64_t Bit3Adapter::bar_read(unsigned bar, uint64_t offset, unsigned size) {
    switch (bar) {
        case 0: return read_io(static_cast<uint32_t>(offset), size);
        case 2: return map_read(offset, size);
        case 3: return window_read(offset, size);
        default: return all_ones(size);
    }
}

void Bit3Adapter::bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) {
    switch (bar) {
        case 0: write_io(static_cast<uint32_t>(offset), size, value); break;
        case 2: map_write(offset, size, value); break;
        case 3: window_write(offset, size, value); break;
        default: break;
    }
}

std::vector<PciDecode> Bit3Adapter::decodes() {
    std::vector<PciDecode> out = PciDevice::decodes();
    const uint64_t window = bar_address(3);
    for (PciDecode& d : out) {
        // The window's own target also offers direct views of plain memory.
        if (d.space == PciDecode::Space::memory && d.range.base == window && d.range.length == reg::kWindowSize)
            d.target = &window_target_;
    }
    return out;
}

// ---- I/O registers

uint8_t Bit3Adapter::visible_irqs_locked() const {
    if (!cable_ || !on_bus_locked()) return 0;
    return irq_lines_ & options_.irq_levels & 0xFE;
}

bool Bit3Adapter::pending_locked() const {
    const bool errors = (int_ctrl_ & reg::kIntErrorEnable) && (status_ & reg::kStatusErrors);
    const bool normal = (int_ctrl_ & reg::kIntNormalEnable) && ((status_ & reg::kStatusPr) || visible_irqs_locked());
    const bool test = (cmd2_ & reg::kCmd2IntTest) && (int_ctrl_ & (reg::kIntErrorEnable | reg::kIntNormalEnable));
    return errors || normal || test;
}

void Bit3Adapter::update_interrupt_locked() { set_interrupt(pending_locked()); }

void Bit3Adapter::latch_status(uint8_t bits) {
    std::lock_guard lock(mutex_);
    status_ |= bits;
    update_interrupt_locked();
}

uint8_t Bit3Adapter::read_byte_locked(uint32_t offset, bool locked_bus, uint16_t vector, bool remote_ok) {
    if (offset >= reg::kRemoteFirst && offset <= reg::kRemoteLast && !remote_ok) return 0xFF;
    switch (offset) {
        case reg::LOC_CMD1: return cmd1_;
        case reg::LOC_INT_CTRL: return static_cast<uint8_t>(int_ctrl_ | (pending_locked() ? reg::kIntPending : 0));
        case reg::LOC_STATUS: return static_cast<uint8_t>(status_ | (linked_locked() ? 0 : reg::kStatusNoConnect));
        case reg::LOC_INT_STATUS: return visible_irqs_locked();
        case reg::LOC_CMD2: return cmd2_;
        case reg::REM_STATUS:
            return static_cast<uint8_t>((on_bus_locked() ? reg::kRemReady : 0) | (locked_bus ? reg::kRemBusLocked : 0) |
                                        (pt_ ? reg::kRemPt : 0));
        case reg::REM_CARD_ID: return reg::kVmeAdapterId;
        case reg::REM_IACK: return static_cast<uint8_t>(vector);
        case reg::REM_IACK + 1: return static_cast<uint8_t>(vector >> 8);
        default: break;
    }
    const RegisterInfo* r = find_register_at(offset, false);
    return r ? plain_[offset] & byte_mask(*r, r->read_write | r->read_only, offset) : 0;
}

void Bit3Adapter::write_byte_locked(uint32_t offset, uint8_t v, bool remote_ok, bool& remote_changed) {
    switch (offset) {
        case reg::LOC_CMD1: {
            if (v & reg::kCmd1ClearStatus) status_ &= static_cast<uint8_t>(~reg::kStatusErrors);
            if (v & reg::kCmd1ClearPr) {
                status_ &= static_cast<uint8_t>(~reg::kStatusPr);
                if (linked_locked()) pr_request_ = false;
            }
            const bool rising = (v & reg::kCmd1SendPt) && !(cmd1_ & reg::kCmd1SendPt);
            cmd1_ = v & reg::kCmd1SendPt;
            if (rising && cable_ && on_bus_locked()) pt_ = true;
            return;
        }
        case reg::LOC_INT_CTRL:
            int_ctrl_ = v & static_cast<uint8_t>(reg::kIntNormalEnable | reg::kIntErrorEnable | reg::kIntSelect);
            return;
        case reg::LOC_CMD2: cmd2_ = v & reg::kCmd2IntTest; return;
        case reg::REM_CMD1: {
            if (!remote_ok) return;
            if (v & reg::kRemClearPt) pt_ = false;
            const uint8_t before = rem_cmd1_;
            rem_cmd1_ = v & static_cast<uint8_t>(reg::kRemReset | reg::kRemSysresetEnable | reg::kRemLockBus |
                                                 reg::kRemIackLevel);
            if (rem_cmd1_ & reg::kRemReset) {
                // Held in reset: the card's own state clears.
                ready_ = false;
                pt_ = false;
                pr_request_ = false;
                rem_cmd1_ &= reg::kRemReset | reg::kRemSysresetEnable;
            } else if (before & reg::kRemReset) {
                ready_ = true;
            }
            remote_changed = remote_changed || rem_cmd1_ != before;
            return;
        }
        default: break;
    }
    if (offset >= reg::kRemoteFirst && offset <= reg::kRemoteLast) return;
    const RegisterInfo* r = find_register_at(offset, true);
    if (!r) return;
    const uint8_t m = byte_mask(*r, r->read_write, offset);
    plain_[offset] = static_cast<uint8_t>((plain_[offset] & ~m) | (v & m));
}

uint64_t Bit3Adapter::read_io(uint32_t offset, unsigned size) {
    if ((size != 1 && size != 2 && size != 4) || offset >= reg::kIoSize || size > reg::kIoSize - offset)
        return all_ones(size);
    const bool remote = overlaps(offset, size, reg::kRemoteFirst, reg::kRemoteLast);
    const bool iack = overlaps(offset, size, reg::REM_IACK, reg::REM_IACK);
    const Cable cable = remote ? begin_transfer(iack) : Cable::Ok;
    uint16_t vector = 0xFFFF;
    if (iack && cable == Cable::Ok) {
        uint8_t level;
        {
            std::lock_guard lock(mutex_);
            level = rem_cmd1_ & reg::kRemIackLevel;
        }
        if (level != 0) {
            const bool word = overlaps(offset, size, reg::REM_IACK + 1, reg::REM_IACK + 1);
            const vme::Result r = master_.acknowledge(level, word ? vme::Width::D16 : vme::Width::D8);
            if (r.ok())
                vector = static_cast<uint16_t>(r.value);
            else
                latch_status(reg::kStatusRemoteBusError);
        }
    }
    // Bus ownership is the backplane's state: asked before taking the lock.
    const bool locked_bus = remote && master_.lock_depth() > 0;
    std::lock_guard lock(mutex_);
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= uint64_t{read_byte_locked(offset + i, locked_bus, vector, cable == Cable::Ok)} << (8 * i);
    if (cable == Cable::Ok && overlaps(offset, size, reg::REM_CARD_ID, reg::REM_CARD_ID)) {
        // A good transfer to the remote card ends the cable's timeout state.
        status_ &= static_cast<uint8_t>(~reg::kStatusTimeout);
        update_interrupt_locked();
    }
    return v;
}

void Bit3Adapter::write_io(uint32_t offset, unsigned size, uint64_t value) {
    if ((size != 1 && size != 2 && size != 4) || offset >= reg::kIoSize || size > reg::kIoSize - offset) return;
    const bool remote = overlaps(offset, size, reg::kRemoteFirst, reg::kRemoteLast);
    const Cable cable = remote ? begin_transfer(false) : Cable::Ok;
    bool remote_changed = false;
    {
        std::lock_guard lock(mutex_);
        for (unsigned i = 0; i < size; ++i)
            write_byte_locked(offset + i, static_cast<uint8_t>(value >> (8 * i)), cable == Cable::Ok, remote_changed);
        update_interrupt_locked();
    }
    if (remote_changed) apply_remote();
}

// ---- the link

Bit3Adapter::Cable Bit3Adapter::begin_transfer(bool needs_bus) {
    Cable result = Cable::Ok;
    bool remote_changed = false;
    {
        std::lock_guard lock(mutex_);
        ++transfers_;
        bool parity = false;
        for (auto it = faults_.begin(); it != faults_.end();) {
            if (it->after > 0) {
                --it->after;
                ++it;
                continue;
            }
            switch (it->fault) {
                case LinkFault::CableDisconnect:
                    remote_changed = remote_changed || cable_;
                    cable_ = false;
                    break;
                case LinkFault::RemotePowerOff:
                    remote_changed = remote_changed || power_;
                    power_lost_locked();
                    break;
                case LinkFault::ParityError: parity = true; break;
            }
            it = faults_.erase(it);
        }
        const uint8_t before = status_;
        if (!linked_locked() || (needs_bus && !on_bus_locked())) {
            status_ |= reg::kStatusTimeout;
            result = Cable::Timeout;
        } else if (parity) {
            status_ |= reg::kStatusParity;
            result = Cable::Parity;
        }
        if (status_ != before || remote_changed) update_interrupt_locked();
    }
    if (remote_changed) apply_remote();
    return result;
}

void Bit3Adapter::power_lost_locked() {
    power_ = false;
    rem_cmd1_ = 0;
    ready_ = false;
    pt_ = false;
    pr_request_ = false;
}

void Bit3Adapter::set_cable_connected(bool connected) {
    {
        std::lock_guard lock(mutex_);
        if (cable_ == connected) return;
        cable_ = connected;
        // A request the remote card kept while the cable was off arrives now.
        if (connected && pr_request_ && on_bus_locked()) status_ |= reg::kStatusPr;
        update_interrupt_locked();
    }
    apply_remote();
}

void Bit3Adapter::set_remote_power(bool on) {
    {
        std::lock_guard lock(mutex_);
        if (power_ == on) return;
        if (on)
            power_ = true;
        else
            power_lost_locked();
        update_interrupt_locked();
    }
    apply_remote();
}

bool Bit3Adapter::cable_connected() const {
    std::lock_guard lock(mutex_);
    return cable_;
}

bool Bit3Adapter::remote_power() const {
    std::lock_guard lock(mutex_);
    return power_;
}

bool Bit3Adapter::remote_on_bus() const {
    std::lock_guard lock(mutex_);
    return on_bus_locked();
}

void Bit3Adapter::schedule_fault(LinkFault fault, uint64_t after) {
    std::lock_guard lock(mutex_);
    faults_.push_back({fault, after});
}

void Bit3Adapter::inject_lrc_error() { latch_status(reg::kStatusLrc); }

uint64_t Bit3Adapter::cable_transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

void Bit3Adapter::set_direct_memory(DirectMemory resolver) {
    std::lock_guard lock(mutex_);
    direct_memory_ = std::move(resolver);
}

}  // namespace tarnwick::sim::bit3
