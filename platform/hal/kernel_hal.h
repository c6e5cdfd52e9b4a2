// The HAL brought up on a kernel: the machine's resources published in the
// kernel's registry (the resource map is rebuilt at every start) and the
// interrupt controller delivering into the kernel's interrupt vectors.  The
// daemon and whole-driver tests make one of these after the kernel and the
// machine, and drop it before either.
#pragma once

#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/kernel.h"

namespace tarnwick::hal {

class KernelHal {
public:
    KernelHal(Machine& machine, platform::Kernel& kernel)
        : map_(kernel.registry()),
          publish_status_(map_.publish_machine(machine)),
          hal_(machine, kernel.interrupts(), &map_),
          current_(hal_) {}

    Hal& hal() { return hal_; }
    ResourceMap& resource_map() { return map_; }
    // The result of publishing the machine's resources (a registry failure
    // leaves the map incomplete; the daemon should refuse to go on).
    platform::NTSTATUS publish_status() const { return publish_status_; }

private:
    ResourceMap map_;
    platform::NTSTATUS publish_status_;
    Hal hal_;
    ScopedCurrentHal current_;
};

}  // namespace tarnwick::hal
