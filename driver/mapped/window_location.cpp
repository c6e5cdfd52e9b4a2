#include "driver/mapped/window_location.h"

namespace tarnwick::mapped {

using namespace platform;

namespace {

// The address-space kinds 1 and 3 are I/O space.
hal::AddressSpace space_of(std::uint32_t kind) {
    return (kind & 1) ? hal::AddressSpace::io : hal::AddressSpace::memory;
}

}  // namespace

WindowLocation locate_window(hal::Hal& hal, const grammar::MappedWindow& window, std::uint64_t length) {
    WindowLocation at;
    hal::AddressSpace start_space = space_of(window.address_space);
    at.translated = window.physical;
    if (window.interface_type != -1) {
        const auto type = static_cast<hal::InterfaceType>(window.interface_type);
        hal::AddressSpace end_space = start_space;
        std::uint64_t end = 0;
        const bool start_ok =
            hal.translate_bus_address(type, window.bus_number, window.physical, start_space, at.translated);
        const bool end_ok =
            window.physical + length >= window.physical &&
            hal.translate_bus_address(type, window.bus_number, window.physical + length, end_space, end);
        if (!start_ok || !end_ok || start_space != end_space) {
            at.status = STATUS_UNSUCCESSFUL;
            return at;
        }
    }
    if (length == 0) {
        at.status = STATUS_UNSUCCESSFUL;
        return at;
    }
    if (start_space == hal::AddressSpace::io) {
        at.io_space = true;
        return at;
    }
    at.view = hal.machine().memory().direct_view(at.translated, length);
    return at;
}

}  // namespace tarnwick::mapped
