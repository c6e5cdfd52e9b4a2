// Bus address translation, interrupt vectors and connecting service routines.
#include <algorithm>

#include "platform/hal/hal.h"

namespace tarnwick::hal {

using platform::NTSTATUS;

namespace {

// Buses whose addresses and interrupt levels are the machine's own.
bool one_to_one_bus(InterfaceType t) {
    return t == InterfaceType::internal || t == InterfaceType::isa || t == InterfaceType::eisa ||
           t == InterfaceType::pci;
}

}  // namespace

bool Hal::translate_bus_address(InterfaceType bus_type, uint32_t bus, uint64_t bus_address, AddressSpace& space,
                                uint64_t& translated) {
    if (!one_to_one_bus(bus_type)) return false;
    if (bus_type == InterfaceType::pci) {
        if (!machine_.pci().has_bus(bus)) return false;
    } else if (bus != 0) {
        return false;
    }
    if (space == AddressSpace::io) {
        if (bus_address > 0xFFFF) return false;
    } else if (space == AddressSpace::memory) {
        const bool wide = bus_type == InterfaceType::internal || bus_type == InterfaceType::pci;
        if (!wide && bus_address > 0xFFFFFFFFull) return false;
    } else {
        return false;
    }
    translated = bus_address;
    return true;
}

uint32_t Hal::get_interrupt_vector(InterfaceType bus_type, uint32_t bus, uint32_t level, uint32_t,
                                   platform::KIRQL& irql, uint32_t& affinity) {
    if (!one_to_one_bus(bus_type)) return 0;
    if (bus_type == InterfaceType::pci) {
        if (!machine_.pci().has_bus(bus)) return 0;
    } else if (bus != 0) {
        return 0;
    }
    if (level >= interrupts_.line_count()) return 0;
    irql = interrupts_.irql_for_line(level);
    affinity = 1;
    return interrupts_.vector_for_line(level);
}

NTSTATUS Hal::connect_interrupt(platform::InterruptServiceRoutine isr, void* context,
                                const platform::InterruptConfig& config, std::shared_ptr<platform::InterruptLock> lock,
                                std::unique_ptr<platform::InterruptObject>& out) {
    const auto line = interrupts_.line_for_vector(config.vector);
    if (!line) return platform::STATUS_INVALID_PARAMETER;
    // The trigger mode is the line's: programmed before the routine can be
    // called, so that an edge arriving meanwhile is kept.
    if (vectors_.connected(config.vector) == 0) interrupts_.set_mode(*line, config.mode);
    const NTSTATUS status =
        platform::InterruptObject::connect(vectors_, std::move(isr), context, config, std::move(lock), out);
    if (status == platform::STATUS_SUCCESS) interrupts_.kick();
    return status;
}

}  // namespace tarnwick::hal
