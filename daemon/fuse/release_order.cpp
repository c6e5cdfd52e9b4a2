#include "daemon/fuse/release_order.h"

namespace tarnwick::frontend {

void ReleaseOrder::read_one() {
    std::lock_guard lock(mutex_);
    ++read_;
}

std::shared_ptr<void> ReleaseOrder::handling() {
    return std::shared_ptr<void>(nullptr, [this](void*) { handled(); });
}

void ReleaseOrder::handled() {
    {
        std::lock_guard lock(mutex_);
        ++handled_;
    }
    done_.notify_all();
}

void ReleaseOrder::wait_for_earlier() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = read_;
    if (handled_ >= target) return;
    ++waiting_;
    done_.wait(lock, [&] { return handled_ >= target; });
    --waiting_;
}

std::size_t ReleaseOrder::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace tarnwick::frontend
