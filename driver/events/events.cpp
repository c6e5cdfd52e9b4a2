#include "driver/events/events.h"

#include "driver/load/driver.h"

namespace tarnwick::events {

Events::Events(dispatch::Dispatch& dispatch, driver::Driver& driver)
    : dispatch_(dispatch),
      driver_(driver),
      registry_(driver),
      files_(driver, registry_,
             [&dispatch](std::uint32_t thread, std::uint32_t message, std::uint32_t first, std::uint64_t second) {
                 return dispatch.service().post_thread_message(thread, message, first, second);
             }),
      generator_(driver) {
    dispatch_.set_kind_handler(grammar::RequestKind::event, dispatch::handler_for(files_));
    driver_.set_source_dispatch([this](unsigned source) { return registry_.dispatch(source); });
}

Events::~Events() {
    // Both hooks go before the members do. The files are then destroyed ahead of the registry,
    // which their teardown still calls.
    driver_.set_source_dispatch({});
    dispatch_.set_kind_handler(grammar::RequestKind::event, {});
}

std::unique_ptr<Events> install(dispatch::Dispatch& dispatch, driver::Driver& driver) {
    return std::make_unique<Events>(dispatch, driver);
}

}  // namespace tarnwick::events
