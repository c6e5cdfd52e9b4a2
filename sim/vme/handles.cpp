// The handles of slave windows, interrupters and line drivers.
#include "sim/vme/interrupter.h"
#include "sim/vme/slave_window.h"

namespace tarnwick::sim::vme {

// A failed call leaves id_ and placement_ as they were, because the backplane works on a local
// copy of the id.
MapError SlaveWindow::map(const WindowPlacement& placement) {
    uint32_t id = id_;
    const MapError e = bus_.map_window(id, slave_, placement);
    if (e == MapError::None) {
        id_ = id;
        placement_ = placement;
    }
    return e;
}

void SlaveWindow::unmap() {
    // Id 0 means not mapped, so a repeated unmap() does nothing.
    if (id_ == 0) return;
    bus_.unmap_window(id_);
    id_ = 0;
}

void SlaveWindow::place(const std::optional<WindowPlacement>& p) {
    if (!p) {
        unmap();
        return;
    }
    const WindowPlacement& now = placement_;
    if (mapped() && now.space == p->space && now.ams == p->ams && now.base == p->base && now.size == p->size &&
        now.slave_offset == p->slave_offset)
        return;
    if (map(*p) != MapError::None) unmap();
}

Interrupter::Interrupter(Backplane& bus, InterrupterOptions options)
    : bus_(bus), id_(bus.attach_interrupter(std::move(options.name), options.slot, options.width, options.release)) {}

Interrupter::~Interrupter() { bus_.detach_interrupter(id_); }

bool Interrupter::request(int level, uint32_t status_id) { return bus_.request_interrupt(id_, level, status_id); }

void Interrupter::withdraw(int level) { bus_.withdraw_interrupt(id_, level); }

bool Interrupter::pending(int level) const { return bus_.interrupt_pending(id_, level); }

// A size of 0 turns the release register off; another call replaces the earlier range.
void Interrupter::set_release_register(Space space, uint64_t address, uint64_t size) {
    bus_.set_rora_register(id_, space, address, size);
}

Subscription Interrupter::on_acknowledged(std::function<void(int, uint32_t)> fn) {
    return Subscription(&bus_,
                        bus_.subscribe(Backplane::Event::Kind::Acknowledge, id_,
                                       [fn = std::move(fn)](const Backplane::Event& e) { fn(e.level, e.value); }));
}

LineDriver::LineDriver(Backplane& bus, Line line) : bus_(bus), id_(bus.attach_driver(line)) {}

LineDriver::~LineDriver() { bus_.detach_driver(id_); }

void LineDriver::set(bool asserted) { bus_.drive(id_, asserted); }

bool LineDriver::asserted() const { return bus_.driver_asserted(id_); }

}  // namespace tarnwick::sim::vme
