#include "driver/backends/universe/tests/event_rig.h"

#include "driver/backends/universe/tests/fixture.h"

namespace tarnwick::backends::universe::testing {

EventBridgeRig::EventBridgeRig(std::string row)
    : BridgeRig(std::move(row)), events_(events::install(system().dispatch, system().driver)) {}

EventBridgeRig::~EventBridgeRig() { events_.reset(); }

void EventBridgeRig::deliver() {
    system().hal.interrupt_controller().wait_idle();
    system().kernel.dpcs().drain();
}

void EventBridgeRig::cause_bus_error() {
    VendorContext& ctx = system().driver.vendor_context();
    std::vector<std::byte> data(4);
    ctx.ops().Vendor_Transfer(ctx, VmeTransfer{false, 0, data}, master_range(grammar::VmeSpace::a32, 0, 4), 0);
}

events::testing::EventRigMaker bridge_event_rig(std::string row) {
    return {row,
            [row] { return std::unique_ptr<events::testing::EventBusRig>(std::make_unique<EventBridgeRig>(row)); }};
}

}  // namespace tarnwick::backends::universe::testing
