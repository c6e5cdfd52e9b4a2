// The remote card's side of the VME bus: its windows (PC memory through the
// second set of map registers, its register block, its dual-port RAM), the
// bus lock the PC asks for and SYSRESET while it is held in reset.
#include <algorithm>
#include <vector>

#include "sim/bit3/adapter.h"

namespace tarnwick::sim::bit3 {

vme::WindowPlacement Bit3Adapter::pc_window_placement() const {
    vme::WindowPlacement p;
    p.space = options_.pc_window_space;
    vme::AmFilter f;
    f.mblt = false;  // the card moves at most 32 bits per beat
    p.ams = vme::AmSet::of(p.space, f);
    p.base = options_.pc_window_base;
    p.size = uint64_t{reg::kSlavePages} * reg::kPageSize;
    return p;
}

vme::WindowPlacement Bit3Adapter::register_block_placement() const {
    vme::WindowPlacement p;
    p.space = vme::Space::A16;
    vme::AmFilter f;
    f.block = false;
    f.mblt = false;
    p.ams = vme::AmSet::of(p.space, f);
    p.base = options_.csr_address;
    p.size = reg::kVmeBlockSize;
    return p;
}

void Bit3Adapter::apply_remote() {
    std::lock_guard serial(remote_mutex_);
    bool on_bus, lock_wanted, sysreset;
    {
        std::lock_guard lock(mutex_);
        on_bus = on_bus_locked();
        lock_wanted = on_bus && (rem_cmd1_ & reg::kRemLockBus);
        sysreset = power_ && (rem_cmd1_ & reg::kRemReset) && (rem_cmd1_ & reg::kRemSysresetEnable);
    }
    if (on_bus != windows_mapped_) {
        if (on_bus) {
            // A window another board's window overlaps answers nothing.
            if (pc_window_slot_.map(pc_window_placement()) != vme::MapError::None) pc_window_slot_.unmap();
            if (register_block_slot_.map(register_block_placement()) != vme::MapError::None)
                register_block_slot_.unmap();
        } else {
            pc_window_slot_.unmap();
            register_block_slot_.unmap();
        }
        if (dual_port_) dual_port_->set_present(on_bus);
        windows_mapped_ = on_bus;
    }
    if (lock_wanted != lock_held_) {
        if (lock_wanted)
            master_.request_lock();
        else if (master_.lock_depth() > 0)
            master_.unlock();
        else
            master_.cancel_request();
        lock_held_ = lock_wanted;
    }
    sysreset_.set(sysreset);
    std::lock_guard lock(mutex_);
    update_interrupt_locked();  // the levels the PC sees follow the card
}

// VME masters reach PC memory: window page n is steered by map register
// 8192 + n (bits 31..12 the PC page, bit 1 swap, bit 0 invalid).
vme::SlaveReply Bit3Adapter::pc_window_access(const vme::SlaveAccess& access, std::span<std::byte> data,
                                              vme::Direction dir) {
    {
        std::lock_guard lock(mutex_);
        if (!cable_) return vme::SlaveReply::no_response();  // nothing reaches the PC
    }
    if (!(command() & pci::kCommandBusMaster)) return vme::SlaveReply::bus_error();
    const size_t beat = vme::bytes_of(access.width);
    for (size_t pos = 0; pos < data.size();) {
        const uint64_t at = access.offset + pos;
        const size_t n = std::min<size_t>(data.size() - pos, reg::kPageSize - (at & (reg::kPageSize - 1)));
        const uint32_t word = (*map_)[reg::kSlaveMapFirst + at / reg::kPageSize].load(std::memory_order_acquire);
        if (word & reg::kMapInvalid) return vme::SlaveReply::bus_error();
        const uint64_t pc = (word & reg::kMapPageMask) | (at & (reg::kPageSize - 1));
        if (!pci_memory_.decoded(pc) || !pci_memory_.decoded(pc + n - 1)) {
            set_status(pci::kStatusReceivedMasterAbort);
            return vme::SlaveReply::bus_error();
        }
        const auto part = data.subspan(pos, n);
        const bool swap = (word & reg::kMapSwap) && beat > 1;
        auto swap_beats = [beat](std::span<std::byte> bytes) {
            for (size_t i = 0; i + beat <= bytes.size(); i += beat)
                std::reverse(bytes.begin() + i, bytes.begin() + i + beat);
        };
        if (dir == vme::Direction::Read) {
            pci_memory_.read_block(pc, part);
            if (swap) swap_beats(part);
        } else if (swap) {
            // The master's bytes stay as they are: the swap works on a copy.
            std::vector<std::byte> swapped(part.begin(), part.end());
            swap_beats(swapped);
            pci_memory_.write_block(pc, swapped);
        } else {
            pci_memory_.write_block(pc, part);
        }
        pos += n;
    }
    return vme::SlaveReply::ack();
}

vme::SlaveReply Bit3Adapter::RegisterBlock::read(const vme::SlaveAccess& access, std::span<std::byte> out) {
    std::lock_guard lock(a_.mutex_);
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t v = 0;
        switch (access.offset + i) {
            case reg::VME_STATUS:
                v = static_cast<uint8_t>(reg::kVmeReady | (a_.pt_ ? reg::kVmePt : 0) |
                                         (a_.pr_request_ ? reg::kVmePrPending : 0));
                break;
            case reg::VME_CARD_ID: v = reg::kVmeAdapterId; break;
            default: break;
        }
        out[i] = static_cast<std::byte>(v);
    }
    return vme::SlaveReply::ack();
}

vme::SlaveReply Bit3Adapter::RegisterBlock::write(const vme::SlaveAccess& access, std::span<const std::byte> in) {
    std::lock_guard lock(a_.mutex_);
    for (size_t i = 0; i < in.size(); ++i) {
        if (access.offset + i != reg::VME_CMD) continue;
        const auto v = static_cast<uint8_t>(in[i]);
        if (v & reg::kVmeClearPt) a_.pt_ = false;
        if (v & reg::kVmeSendPr) {
            a_.pr_request_ = true;
            if (a_.cable_) a_.status_ |= reg::kStatusPr;
        }
    }
    a_.update_interrupt_locked();
    return vme::SlaveReply::ack();
}

}  // namespace tarnwick::sim::bit3
