#pragma once
// The event file tests shared by every bridge they run on: a loaded driver
// with the event kind installed on a chassis whose far side raises VME
// interrupts.  A test binary instantiates the suite with the rigs it has,
// for example
//
//   INSTANTIATE_TEST_SUITE_P(Rows, EventFilesOnTheBus, ::testing::Values(EventRigMaker{...}), event_rig_name);

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "driver/events/event_record.h"
#include "driver/transfer/tests/test_system.h"
#include "sim/vme/backplane.h"

namespace tarnwick::events::testing {

class EventBusRig {
public:
    virtual ~EventBusRig() = default;
    virtual transfer::testing::TestSystem& system() = 0;
    // The backplane the system's bridge handles interrupts on.
    virtual sim::vme::Backplane& backplane() = 0;
    // Lets the machine's interrupt thread deliver what is pending and runs
    // what that queued (and what the bridge's polls need to find it).
    virtual void deliver() = 0;
    // One cycle of the system's own master ends with a VME bus error.
    virtual void cause_bus_error() = 0;
};

struct EventRigMaker {
    std::string name;
    std::function<std::unique_ptr<EventBusRig>()> make;
};
inline std::string event_rig_name(const ::testing::TestParamInfo<EventRigMaker>& info) { return info.param.name; }
inline void PrintTo(const EventRigMaker& maker, std::ostream* os) { *os << maker.name; }

class EventFilesOnTheBus : public ::testing::TestWithParam<EventRigMaker> {
protected:
    EventFilesOnTheBus();
    // An event file of `source` with a read pending on it.
    struct Pending {
        std::shared_ptr<platform::FileObject> file;
        std::shared_ptr<platform::Irp> read;
    };
    Pending wait_for(unsigned source);
    static EventRecord record_of(const platform::Irp& irp);

    std::unique_ptr<EventBusRig> rig;
    transfer::testing::TestSystem& sys;
};

}  // namespace tarnwick::events::testing
