#include "sim/vme/master.h"

#include <algorithm>
#include <array>

#include "sim/vme/byte_order.h"

namespace tarnwick::sim::vme {

Master::Master(Backplane& bus, std::string name) : bus_(bus), id_(bus.attach_master(std::move(name))) {}

Master::~Master() { bus_.detach_master(id_); }

void Master::set_request_level(int level) {
    Backplane::Guard g(bus_);
    // Out-of-range levels are pulled to the nearest valid one: 5 becomes 3 and -1 becomes 0.
    bus_.masters_[id_].level = std::clamp(level, 0, 3);
}

void Master::set_slot(int slot) {
    Backplane::Guard g(bus_);
    bus_.masters_[id_].slot = slot;
}

void Master::set_release(BusRelease release) {
    Backplane::Guard g(bus_);
    bus_.masters_[id_].release = release;
    if (release == BusRelease::WhenDone) bus_.settle(bus_.clock_.interrupt_time());
}

void Master::set_wait_limit(Nanoseconds limit) {
    Backplane::Guard g(bus_);
    // A negative limit is stored as zero.
    bus_.masters_[id_].wait_limit = limit < Nanoseconds{0} ? Nanoseconds{0} : limit;
}

Result Master::read_value(uint8_t am, uint64_t address, unsigned size) {
    std::array<std::byte, 8> buf{};
    const std::span<std::byte> bytes(buf.data(),
                                     size <= 8 ? size : 0);  // 0 bytes: refused as illegal
    Result r = read(am, address, bytes);
    // Converted only on success, as a failed read may leave the buffer unfilled. Three bytes 12 34
    // 56 give 0x123456.
    if (r.ok()) r.value = load_be(bytes);
    return r;
}

Result Master::write_value(uint8_t am, uint64_t address, unsigned size, uint64_t value) {
    std::array<std::byte, 8> buf{};
    // A bad size becomes an empty span, so the buffer is never overrun and the refusal comes from
    // the same path as for other cycles.
    const unsigned n = size >= 1 && size <= 8 ? size : 0;
    // Bytes of value above n are dropped: 0x12345 with size 2 stores 23 45.
    store_be(std::span<std::byte>(buf.data(), n), value);
    return write(am, address, std::span<const std::byte>(buf.data(), n));
}

Result Master::read_block(uint8_t am, uint64_t address, Width beat, std::span<std::byte> data, Space xam_space) {
    return bus_.block(id_, Direction::Read, am, xam_space, address, beat, data);
}

Result Master::write_block(uint8_t am, uint64_t address, Width beat, std::span<const std::byte> data, Space xam_space) {
    return bus_.block(id_, Direction::Write, am, xam_space, address, beat,
                      std::span<std::byte>(const_cast<std::byte*>(data.data()), data.size()));
}

Result Master::read_modify_write(uint8_t am, uint64_t address, unsigned size, const Modify& modify) {
    return bus_.read_modify_write(id_, am, address, size, modify);
}

Result Master::address_only(uint8_t am, uint64_t address) { return bus_.address_only(id_, am, address); }

Result Master::acknowledge(int level, Width width) { return bus_.acknowledge(id_, level, width); }

bool Master::lock(Nanoseconds timeout) { return bus_.lock_bus(id_, timeout); }
void Master::unlock() { bus_.unlock_bus(id_, false); }
void Master::unlock_all() { bus_.unlock_bus(id_, true); }
bool Master::request_lock() { return bus_.request_lock(id_); }
void Master::cancel_request() { bus_.cancel_request(id_); }
bool Master::owns() const { return bus_.owns(id_); }
int Master::lock_depth() const { return bus_.lock_depth(id_); }

Subscription Master::on_granted(std::function<void()> fn) {
    return Subscription(&bus_, bus_.subscribe(Backplane::Event::Kind::Grant, id_,
                                              [fn = std::move(fn)](const Backplane::Event&) { fn(); }));
}

Nanoseconds Master::elapsed() const {
    // The total lives in the shared master record, so it is read under the Guard.
    Backplane::Guard g(bus_);
    return Nanoseconds{static_cast<int64_t>(bus_.masters_[id_].elapsed_ns)};
}

}  // namespace tarnwick::sim::vme
