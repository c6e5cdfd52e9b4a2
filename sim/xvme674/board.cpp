#include "sim/xvme674/board.h"

namespace tarnwick::sim::xvme674 {

namespace {

// Port values at power-up: the FAIL lamp lit with SYSFAIL driven until
// software says otherwise, the master windows on with byte swapping, the
// slave window off, release on request with a 32 us bus timer.
constexpr std::array<uint8_t, kPortCount> kPowerUp = {0x00, 0, 0, 0,    0,    0xFF, 0x01, 0,
                                                      0,    0, 0, 0x06, 0xFF, 0x01, 0x00, 0x44};

vme::Nanoseconds bus_timeout_of(uint8_t system) {
    switch ((system >> port::kTimeoutShift) & 3) {
        case 1: return std::chrono::microseconds(8);
        case 0: return std::chrono::microseconds(16);
        case 2: return std::chrono::microseconds(32);
        default: return std::chrono::microseconds(64);
    }
}

bool unused(unsigned offset) { return offset == port::kUnused1 || offset == port::kUnused2; }

}  // namespace

Board::Board(Machine& machine, std::shared_ptr<vme::Backplane> bus, const BoardOptions& options)
    : machine_(machine),
      bus_(std::move(bus)),
      options_(options),
      master_(*bus_, "xvme674"),
      sysfail_(*bus_, vme::Line::Sysfail),
      interrupter_(*bus_, vme::InterrupterOptions{"xvme674", options.vme_slot, vme::Width::D8,
                                                  vme::InterruptRelease::OnAcknowledge}),
      pin_(machine.interrupt_pin(kInterruptLine)),
      slave_window_(*bus_, slave_) {
    for (unsigned i = 0; i < kPortCount; ++i) store(i, kPowerUp[i]);
    if (options_.system_controller) store(port::kSystem, port(port::kSystem) | port::kSystemJumper);
    master_.set_request_level(3);
    master_.set_slot(options_.vme_slot);
    master_.set_release(vme::BusRelease::OnRequest);
    sysfail_.set(true);
    if (options_.system_controller) {
        bus_->set_bus_timeout(bus_timeout_of(port(port::kSystem)));
        bus_->set_arbitration(vme::Arbitration::Priority);  // the board has no round robin arbiter
    }

    machine.add_port_range(hal::AddressRange{kPortBase, kPortCount}, port_target_);
    machine.add_memory_range(hal::AddressRange{kPagedWindow, kPageSize}, windows_[0]);
    machine.add_memory_range(hal::AddressRange{kIackSpace, kIackSize}, windows_[1]);
    machine.add_memory_range(hal::AddressRange{kA16Window, kA16Size}, windows_[2]);
    machine.add_memory_range(hal::AddressRange{kA24Window, kA24Size}, windows_[3]);
    machine.add_memory_range(hal::AddressRange{kA32Direct, kA32DirectSize}, windows_[4]);

    irq_sub_ = bus_->on_irq([this](int, bool) { update_interrupt(); });
    line_sub_ = bus_->on_line([this](vme::Line, bool) { update_interrupt(); });
    update_interrupt();
}

Board::~Board() {
    irq_sub_.reset();
    line_sub_.reset();
    slave_window_.unmap();
    master_.unlock_all();
}

// -- ports --------------------------------------------------------------------

uint8_t Board::event_status() const {
    uint8_t s = 0;
    if (bus_error_.load()) s |= port::kBusErrorLatched;
    if (bus_->line(vme::Line::Acfail)) s |= port::kAcfail;
    if (bus_->line(vme::Line::Sysfail)) s |= port::kSysfail;
    if (switch_down_.load()) s |= port::kPanelSwitch;
    for (int level = 1; level <= 7; ++level)
        if (interrupter_.pending(level)) s |= port::kGeneratedPending;
    return s;
}

uint8_t Board::bus_status() const {
    uint8_t s = 0;
    const bool owned = master_.owns();
    if (owned) s |= port::kBusOwned;
    if (bus_->bus_owner()) s |= port::kBusBusy;
    if ((port(port::kControl) & port::kBusLock) && !owned) s |= port::kRequestPending;
    return s;
}

uint8_t Board::read_port(unsigned offset) {
    switch (offset) {
        case port::kIrqStatus: return static_cast<uint8_t>(bus_->irq_lines() & 0xFE);
        case port::kEventStatus: return event_status();
        case port::kBusStatus: return bus_status();
        default: return offset < kPortCount ? port(offset) : 0xFF;
    }
}

void Board::write_port(unsigned offset, uint8_t value) {
    if (offset >= kPortCount || unused(offset) || offset == port::kIrqStatus || offset == port::kEventStatus ||
        offset == port::kBusStatus)
        return;
    bool line_inputs = false;
    {
        std::lock_guard lock(ports_mutex_);
        const uint8_t old = port(offset);
        switch (offset) {
            case port::kControl: {
                store(offset, value);
                if ((old ^ value) & port::kFailDark) sysfail_.set(!(value & port::kFailDark));
                const bool lock_wanted = (value & port::kBusLock) != 0;
                if (lock_wanted != lock_requested_) {
                    lock_requested_ = lock_wanted;
                    if (lock_wanted) {
                        master_.request_lock();
                    } else if (master_.lock_depth() > 0) {
                        master_.unlock();
                    } else {
                        master_.cancel_request();
                    }
                }
                line_inputs = true;
                break;
            }
            case port::kMasterMode:
                store(offset, value);
                if (!(old & port::kGenerate) && (value & port::kGenerate)) generate();
                break;
            case port::kSlaveConfig:
            case port::kSlaveBase:
            case port::kSlaveControl:
                store(offset, value);
                place_slave_locked();
                break;
            case port::kEventEnable:
                store(offset, value);
                // Taking the bus error enable low clears the latch.
                if (!(value & port::kBusErrorEnable)) bus_error_ = false;
                line_inputs = true;
                break;
            case port::kIrqEnable:
                store(offset, value);
                line_inputs = true;
                break;
            case port::kSystem: {
                const uint8_t next = static_cast<uint8_t>((value & ~port::kSystemJumper) | (old & port::kSystemJumper));
                store(offset, next);
                master_.set_release((next & port::kReleaseOnRequest) ? vme::BusRelease::OnRequest
                                                                     : vme::BusRelease::WhenDone);
                if (options_.system_controller) bus_->set_bus_timeout(bus_timeout_of(next));
                break;
            }
            default: store(offset, value); break;
        }
    }
    if (line_inputs) update_interrupt();
    if (!observed_.load(std::memory_order_acquire)) return;
    PortObserver observer;
    {
        std::lock_guard lock(direct_mutex_);
        observer = observer_;
    }
    if (observer) observer(offset, value);
}

void Board::set_port_observer(PortObserver observer) {
    std::lock_guard lock(direct_mutex_);
    observed_ = static_cast<bool>(observer);
    observer_ = std::move(observer);
}

uint64_t Board::PortTarget::mmio_read(uint64_t offset, unsigned size) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint64_t{board_.read_port(static_cast<unsigned>(offset + i))} << (8 * i);
    return v;
}

void Board::PortTarget::mmio_write(uint64_t offset, unsigned size, uint64_t value) {
    for (unsigned i = 0; i < size; ++i)
        board_.write_port(static_cast<unsigned>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
}

bool Board::fail_lamp_lit() const { return !(port(port::kControl) & port::kFailDark); }
bool Board::pass_lamp_lit() const { return (port(port::kControl) & port::kPassLit) != 0; }

void Board::press(bool down) {
    switch_down_ = down;
    update_interrupt();
}

uint64_t Board::page_base() const {
    return uint64_t{port(port::kPageHigh)} << 24 | uint64_t{port(port::kPageLow)} << 16;
}

void Board::set_direct_memory(DirectMemory resolver) {
    std::lock_guard lock(direct_mutex_);
    direct_memory_ = std::move(resolver);
}

// -- interrupts ---------------------------------------------------------------

// The ISA line is the OR of the enabled causes: VME levels enabled in 3Dh
// (while 30h bit 7 is set), and the local events enabled in 3Eh (while 30h
// bit 4 is set).  It follows them (level-sensitive): it drops when the
// causes go or their enables do.
void Board::update_interrupt() {
    std::lock_guard lock(line_mutex_);
    const uint8_t control = port(port::kControl);
    bool asserted = false;
    if (control & port::kVmeInterrupts) asserted = (bus_->irq_lines() & port(port::kIrqEnable) & 0xFE) != 0;
    if (control & port::kEventInterrupts) {
        const uint8_t enable = port(port::kEventEnable);
        const uint8_t status = event_status();
        asserted = asserted || ((status & port::kBusErrorLatched) && (enable & port::kBusErrorEnable)) ||
                   ((status & port::kAcfail) && (enable & port::kAcfailEnable)) ||
                   ((status & port::kSysfail) && (enable & port::kSysfailEnable)) ||
                   ((status & port::kPanelSwitch) && (enable & port::kSwitchEnable));
    }
    if (asserted != line_) {
        line_ = asserted;
        pin_.set(asserted);
    }
}

bool Board::interrupt_asserted() const {
    std::lock_guard lock(line_mutex_);
    return line_;
}

// A rising edge of 36h bit 4 requests the level in bits 7..5 with the
// status/ID in 39h; the request ends when a handler acknowledges it.
void Board::generate() {
    const int level = port(port::kMasterMode) >> port::kGenerateLevelShift;
    if (level != 0) interrupter_.request(level, port(port::kStatusId));
}

}  // namespace tarnwick::sim::xvme674
