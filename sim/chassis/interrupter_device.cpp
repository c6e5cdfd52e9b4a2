#include "sim/chassis/interrupter_device.h"

#include <stdexcept>

#include "sim/chassis/chassis_devices.h"
#include "sim/chassis/words.h"
#include "sim/machine.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::sim::chassis {

InterrupterDevice::InterrupterDevice(std::shared_ptr<vme::Backplane> bus, const Settings& settings)
    : bus_(std::move(bus)),
      settings_(settings),
      interrupter_(std::make_unique<vme::Interrupter>(*bus_, settings.options)) {
    if (settings_.release_space) {
        vme::WindowPlacement at;
        at.space = *settings_.release_space;
        at.ams = vme::AmSet::of(at.space);
        at.base = settings_.release_address;
        at.size = 2;
        register_window_ = std::make_unique<vme::SlaveWindow>(*bus_, register_);
        if (register_window_->map(at) != vme::MapError::None)
            throw std::invalid_argument("its release register cannot be placed there: something else answers");
        interrupter_->set_release_register(at.space, at.base, 2);
    }
    counting_ = interrupter_->on_acknowledged([this](int, uint32_t) { acknowledged_.fetch_add(1); });
    level_ = settings_.level;
    vector_ = settings_.vector;
}

InterrupterDevice::~InterrupterDevice() {
    timer_.reset();
    counting_.reset();
    register_window_.reset();
}

vme::SlaveReply InterrupterDevice::Register::read(const vme::SlaveAccess& access, std::span<std::byte> out) {
    const uint32_t value = owner_.settings_.vector;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::byte{static_cast<unsigned char>(value >> (8 * ((access.offset + i) % 2 == 0 ? 1 : 0)))};
    return vme::SlaveReply::ack();
}

bool InterrupterDevice::request_now() {
    const bool ok = interrupter_->request(level_, vector_);
    if (ok) raised_.fetch_add(1);
    return ok;
}

bool InterrupterDevice::raise(int level, uint32_t vector, std::optional<int64_t> period, uint64_t count) {
    stop();
    std::lock_guard lock(mutex_);
    level_ = level;
    vector_ = vector;
    raised_ = 0;
    acknowledged_ = 0;
    overruns_ = 0;
    if (!request_now()) return false;
    if (!period || count == 1) return true;
    endless_ = count == 0;
    left_ = endless_ ? 0 : count - 1;
    timer_ = std::make_unique<MachineTimer>(bus_->clock(), *period, [this] {
        std::lock_guard tick(mutex_);
        if (interrupter_->pending(level_)) {
            overruns_.fetch_add(1);
            return true;
        }
        request_now();
        return endless_ || --left_ > 0;
    });
    return true;
}

void InterrupterDevice::stop() {
    std::unique_ptr<MachineTimer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(timer_);
    }
    timer.reset();  // outside the lock: a tick in progress takes it
    interrupter_->withdraw(0);
}

bool InterrupterDevice::set_release(vme::InterruptRelease release) {
    if (release == vme::InterruptRelease::OnRegisterAccess && !settings_.release_space) return false;
    stop();
    std::lock_guard lock(mutex_);
    if (release == settings_.options.release) return true;
    settings_.options.release = release;
    counting_.reset();
    interrupter_.reset();
    interrupter_ = std::make_unique<vme::Interrupter>(*bus_, settings_.options);
    if (settings_.release_space)
        interrupter_->set_release_register(*settings_.release_space, settings_.release_address, 2);
    counting_ = interrupter_->on_acknowledged([this](int, uint32_t) { acknowledged_.fetch_add(1); });
    return true;
}

vme::InterruptRelease InterrupterDevice::release() const {
    std::lock_guard lock(mutex_);
    return settings_.options.release;
}

bool InterrupterDevice::periodic() const {
    std::lock_guard lock(mutex_);
    return timer_ && timer_->running();
}

InterrupterDevice::Counts InterrupterDevice::counts() const {
    return {raised_.load(), acknowledged_.load(), overruns_.load()};
}

vme::Subscription InterrupterDevice::on_acknowledged(std::function<void(int, uint32_t)> fn) {
    return interrupter_->on_acknowledged(std::move(fn));
}

namespace {

void add_interrupter(Machine& m, SectionReader& s) {
    auto bus = backplane_of(m, s).shared();
    InterrupterDevice::Settings o;
    o.options.name = s.name();
    o.options.slot = static_cast<int>(s.number_in("slot", 2, 1, 21));
    switch (s.number("width", 8)) {
        case 8: o.options.width = vme::Width::D8; break;
        case 16: o.options.width = vme::Width::D16; break;
        case 32: o.options.width = vme::Width::D32; break;
        default: s.fail("width", "expected 8, 16 or 32");
    }
    const std::string release = s.text("release", "roak");
    if (release == "roak") {
        o.options.release = vme::InterruptRelease::OnAcknowledge;
    } else if (release == "rora") {
        o.options.release = vme::InterruptRelease::OnRegisterAccess;
    } else {
        s.fail("release", "expected roak or rora, found '" + release + "'");
    }
    if (s.has("release_space")) {
        o.release_space = space_named(s.required_text("release_space"));
        if (!o.release_space) s.fail("release_space", "expected A16, A24, A32, A64 or user");
        o.release_address = s.required_number("release_address");
    } else if (o.options.release == vme::InterruptRelease::OnRegisterAccess) {
        s.fail_section("release = rora needs release_space and release_address");
    }
    o.level = static_cast<int>(s.number_in("level", 1, 1, 7));
    const uint64_t widest = o.options.width == vme::Width::D8    ? 0xFF
                            : o.options.width == vme::Width::D16 ? 0xFFFF
                                                                 : 0xFFFFFFFF;
    o.vector = static_cast<uint32_t>(s.number_in("vector", 0, 0, widest));
    std::optional<int64_t> period;
    if (s.has("every")) {
        const auto d = duration_named(s.required_text("every"));
        if (!d || d->count() < 1000) s.fail("every", "expected a period of 1us or more, such as 10ms");
        period = d->count() / 100;
    }
    const uint64_t count = s.number("count", 0);
    const bool at_start = s.flag("raise", false);
    std::unique_ptr<InterrupterDevice> dev;
    try {
        dev = std::make_unique<InterrupterDevice>(std::move(bus), o);
    } catch (const std::invalid_argument& e) {
        s.fail("release_address", e.what());
    }
    if (period)
        dev->raise(o.level, o.vector, period, count);
    else if (at_start)
        dev->raise(o.level, o.vector);
    m.add_device(s.name(), std::move(dev));
}

}  // namespace

void add_interrupter_kind(DeviceKinds& kinds) { kinds.add("vme-interrupter", add_interrupter); }

}  // namespace tarnwick::sim::chassis
