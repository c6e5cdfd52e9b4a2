#include "sim/chassis/chassis_control.h"

#include <cstdio>

#include "sim/chassis/words.h"

namespace tarnwick::sim::chassis {

namespace {

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// The widest single cycle (up to D32) at `address` for `left` bytes.
unsigned unit_at(uint64_t address, uint64_t left) {
    if (address % 4 == 0 && left >= 4) return 4;
    if (address % 2 == 0 && left >= 2) return 2;
    return 1;
}

}  // namespace

ChassisControl::ChassisControl(Machine& machine) : machine_(machine) {
    machine_.for_each_device([&](const std::string& name, Device& d) {
        if (auto* b = dynamic_cast<BackplaneDevice*>(&d); b && !backplane_) backplane_ = b;
        if (auto* i = dynamic_cast<InterrupterDevice*>(&d)) interrupters_.emplace_back(name, i);
        if (auto* r = dynamic_cast<RemoteMasterDevice*>(&d)) remotes_.emplace_back(name, r);
        if (auto* m = dynamic_cast<MemoryDevice*>(&d)) memories_.emplace_back(name, m);
        if (auto* f = dynamic_cast<InjectableFaults*>(&d)) faulty_.emplace_back(name, f);
    });
}

ChassisControl::~ChassisControl() = default;

InterrupterDevice& ChassisControl::interrupter(int level) {
    std::lock_guard lock(mutex_);
    for (auto& [name, i] : interrupters_)
        if (i->settings().level == level) return *i;
    if (!interrupters_.empty()) return *interrupters_.front().second;
    if (!own_interrupter_) {
        InterrupterDevice::Settings s;
        s.options.name = "tool interrupter";
        s.options.width = vme::Width::D32;
        own_interrupter_ = std::make_unique<InterrupterDevice>(backplane_->shared(), s);
    }
    return *own_interrupter_;
}

RemoteMasterDevice& ChassisControl::remote() {
    std::lock_guard lock(mutex_);
    if (!remotes_.empty()) return *remotes_.front().second;
    if (!own_remote_) own_remote_ = std::make_unique<RemoteMasterDevice>(backplane_->shared(), "tool master");
    return *own_remote_;
}

vme::Result ChassisControl::remote_read(vme::Space space, uint64_t address, vme::Width width,
                                        std::optional<uint8_t> am) {
    if (!am) am = default_am(space, width);
    if (!am) return vme::Result{vme::Status::Illegal};
    RemoteMasterDevice& r = remote();
    std::lock_guard turn(r.turn());
    return r.master().read_value(*am, address, vme::bytes_of(width));
}

vme::Result ChassisControl::remote_write(vme::Space space, uint64_t address, vme::Width width, uint64_t value,
                                         std::optional<uint8_t> am) {
    if (!am) am = default_am(space, width);
    if (!am) return vme::Result{vme::Status::Illegal};
    RemoteMasterDevice& r = remote();
    std::lock_guard turn(r.turn());
    return r.master().write_value(*am, address, vme::bytes_of(width), value);
}

bool ChassisControl::hog(vme::Nanoseconds duration) {
    RemoteMasterDevice& r = remote();
    std::lock_guard turn(r.turn());
    return r.master().hog(duration);
}

vme::Result ChassisControl::read_memory(vme::Space space, uint64_t address, std::span<std::byte> out) {
    RemoteMasterDevice& r = remote();
    std::lock_guard turn(r.turn());
    vme::Result total;
    for (size_t done = 0; done < out.size();) {
        const unsigned n = unit_at(address + done, out.size() - done);
        const vme::Result one = r.master().read(data_am(space), address + done, out.subspan(done, n));
        if (!one.ok()) {
            total.status = one.status;
            total.bus_timer = one.bus_timer;
            break;
        }
        done += n;
        total.bytes = done;
    }
    return total;
}

vme::Result ChassisControl::write_memory(vme::Space space, uint64_t address, std::span<const std::byte> in) {
    RemoteMasterDevice& r = remote();
    std::lock_guard turn(r.turn());
    vme::Result total;
    for (size_t done = 0; done < in.size();) {
        const unsigned n = unit_at(address + done, in.size() - done);
        const vme::Result one = r.master().write(data_am(space), address + done, in.subspan(done, n));
        if (!one.ok()) {
            total.status = one.status;
            total.bus_timer = one.bus_timer;
            break;
        }
        done += n;
        total.bytes = done;
    }
    return total;
}

void ChassisControl::drive_line(vme::Line line, bool asserted) {
    std::lock_guard lock(mutex_);
    auto& driver = line == vme::Line::Acfail ? acfail_ : sysfail_;
    if (!driver) driver = std::make_unique<vme::LineDriver>(bus(), line);
    driver->set(asserted);
}

bool ChassisControl::line_driven(vme::Line line) const {
    std::lock_guard lock(mutex_);
    const auto& driver = line == vme::Line::Acfail ? acfail_ : sysfail_;
    return driver && driver->asserted();
}

std::vector<InjectableFaults::Fault> ChassisControl::device_faults() const {
    std::vector<InjectableFaults::Fault> out;
    for (const auto& [name, f] : faulty_)
        for (auto& fault : f->faults()) out.push_back({fault.name, name + ": " + fault.effect});
    return out;
}

bool ChassisControl::inject(std::string_view name) {
    for (auto& [device, f] : faulty_)
        if (f->inject(name)) return true;
    return false;
}

ChassisControl::Trace::Trace(ChassisControl& control) : control_(control) {
    std::lock_guard lock(control_.mutex_);
    vme::Backplane& bus = control_.bus();
    if (control_.traces_++ == 0) {
        control_.log_was_on_ = bus.log_enabled();
        bus.set_log_enabled(true);
    }
    next_ = bus.next_log_sequence();
}

ChassisControl::Trace::~Trace() {
    std::lock_guard lock(control_.mutex_);
    if (--control_.traces_ == 0) control_.bus().set_log_enabled(control_.log_was_on_);
}

std::vector<vme::LogEntry> ChassisControl::Trace::poll(uint64_t& missed) {
    auto entries = control_.bus().log_since(next_, missed);
    next_ = entries.empty() ? next_ + missed : entries.back().sequence + 1;
    return entries;
}

std::unique_ptr<ChassisControl::Trace> ChassisControl::trace() { return std::unique_ptr<Trace>(new Trace(*this)); }

std::string ChassisControl::describe() const {
    std::string t = "machine: " + machine_.config().name + " (model " + machine_.config().cpu_model + ")\n";
    if (!backplane_) return t + "no VME backplane\n";
    vme::Backplane& bus = backplane_->bus();
    t += "backplane: bus timeout " + std::to_string(bus.bus_timeout().count() / 1000) + " us, cycle log " +
         (bus.log_enabled() ? "on" : "off") + "\n";
    for (const auto& [name, m] : memories_) {
        const vme::MemoryOptions& o = m->board().options();
        t += "memory " + name + ": " + std::string(space_name(o.space)) + " " + hex(o.base) + "-" +
             hex(o.base + o.size - 1) + (o.read_only ? " read-only" : "") + "\n";
    }
    for (const auto& [name, i] : interrupters_) {
        const auto& s = i->settings();
        t += "interrupter " + name + ": level " + std::to_string(s.level) + ", status/ID " + hex(s.vector) +
             (i->release() == vme::InterruptRelease::OnAcknowledge
                  ? ", released on acknowledge"
                  : ", released by its register at " + std::string(space_name(*s.release_space)) + " " +
                        hex(s.release_address)) +
             (i->periodic() ? ", raising periodically" : "") + "\n";
    }
    for (const auto& [name, r] : remotes_) t += "master " + name + ": another board's master\n";
    for (const auto& f : device_faults()) t += "fault " + f.name + ": " + f.effect + "\n";
    return t;
}

}  // namespace tarnwick::sim::chassis
