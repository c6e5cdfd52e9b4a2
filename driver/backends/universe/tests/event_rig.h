#pragma once
// The bridge board of a CPU model row through the whole driver with the
// event kind installed: the rig the shared event file tests run on.

#include <memory>
#include <string>

#include "driver/backends/universe/tests/dispatch_rig.h"
#include "driver/events/events.h"
#include "driver/events/tests/event_cases.h"

namespace tarnwick::backends::universe::testing {

class EventBridgeRig final : public BridgeRig, public events::testing::EventBusRig {
public:
    explicit EventBridgeRig(std::string row);
    ~EventBridgeRig() override;

    transfer::testing::TestSystem& system() override { return BridgeRig::system(); }
    sim::vme::Backplane& backplane() override { return chassis().bus(); }
    void deliver() override;
    // A file transfer's read of A32 address 0, where nothing answers.
    void cause_bus_error() override;

private:
    std::unique_ptr<events::Events> events_;
};

events::testing::EventRigMaker bridge_event_rig(std::string row);

}  // namespace tarnwick::backends::universe::testing
