// A listener registration on the backplane; removed when the handle goes.
#pragma once

#include <cstdint>
#include <utility>

namespace tarnwick::sim::vme {

class Backplane;

class Subscription {
public:
    Subscription() = default;
    Subscription(Backplane* bus, uint32_t id) : bus_(bus), id_(id) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& o) noexcept : bus_(std::exchange(o.bus_, nullptr)), id_(o.id_) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            bus_ = std::exchange(o.bus_, nullptr);
            id_ = o.id_;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Stops the listener; waits for a call in progress on another thread.
    void reset();
    bool active() const { return bus_ != nullptr; }

private:
    Backplane* bus_ = nullptr;
    uint32_t id_ = 0;
};

}  // namespace tarnwick::sim::vme
