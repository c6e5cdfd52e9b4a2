/*
 * Implements the machine interfaces with inert answers: reads give all ones, writes are dropped,
 * and there is no RAM to list or map. The interrupt lines are the one part with changing state. A
 * test's set_line stores the level and then passes it to the registered observer, through which
 * the interrupt reaches the driver.
 */
#pragma once
// A machine with nothing on it but RAM-less memory, empty ports, no PCI and
// a few interrupt lines that a test raises itself: enough for the driver's
// load, which touches no hardware of its own.

#include <mutex>
#include <vector>

#include "platform/hal/machine.h"

namespace tarnwick::driver::testing {

class BareMachine final : public hal::Machine {
public:
    explicit BareMachine(unsigned lines = 4) : lines_(lines) {}

    hal::PhysicalMemory& memory() override { return memory_; }
    hal::PortSpace& ports() override { return ports_; }
    hal::PciBuses& pci() override { return pci_; }
    hal::InterruptLines& interrupts() override { return lines_; }
    hal::PciWindows pci_windows() const override { return {{0xE0000000, 0x10000000}, {0x1000, 0xF000}}; }
    std::vector<hal::AddressRange> dma_ram() const override { return {}; }
    std::vector<hal::HardwareClaim> hardware_claims() const override { return {}; }
    std::vector<hal::PciClaim> pci_claims() override { return {}; }
    std::string cpu_model() const override { return "GENERIC"; }

    // Asserts or releases a line (the observer, the HAL's controller, decides
    // whether the connected routine runs).
    void set_line(unsigned line, bool asserted) { lines_.set(line, asserted); }

private:
    struct Memory final : hal::PhysicalMemory {
        std::uint64_t read(std::uint64_t, unsigned size) override {
            // All ones in the width asked for: size 2 gives (1 << 16) - 1 = 0xFFFF. Size 8 is
            // handled apart because shifting a 64-bit value by 64 bits is undefined.
            return size >= 8 ? ~0ull : ((1ull << (8 * size)) - 1);
        }
        void write(std::uint64_t, unsigned, std::uint64_t) override {}
        std::vector<hal::AddressRange> ram_ranges() const override { return {}; }
        std::unique_ptr<hal::PhysicalMapping> map(std::uint64_t, std::uint64_t) override { return nullptr; }
        std::optional<hal::RamView> ram_view(std::uint64_t, std::uint64_t) override { return std::nullopt; }
    };
    struct Ports final : hal::PortSpace {
        std::uint32_t in(std::uint32_t, unsigned size) override {
            // The same for 32-bit values, where size 4 is the width that must not be shifted; size
            // 1 gives 0xFF.
            return size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
        }
        void out(std::uint32_t, unsigned, std::uint32_t) override {}
    };
    struct NoPci final : hal::PciBuses {
        std::vector<std::uint32_t> buses() const override { return {}; }
        hal::PciConfigResult config_read(hal::PciLocation, unsigned, unsigned, std::uint32_t& v) override {
            // The value is set although the read fails, so a caller that looks only at the value
            // sees all ones.
            v = 0xFFFFFFFFu;
            return hal::PciConfigResult::no_bus;
        }
        hal::PciConfigResult config_write(hal::PciLocation, unsigned, unsigned, std::uint32_t) override {
            return hal::PciConfigResult::no_bus;
        }
    };
    struct Lines final : hal::InterruptLines {
        explicit Lines(unsigned n) : state(n, false) {}
        unsigned count() const override { return static_cast<unsigned>(state.size()); }
        bool asserted(unsigned line) const override {
            std::lock_guard lock(mutex);
            // A line number out of range reads as not asserted, whereas set() throws for it
            // through at().
            return line < state.size() && state[line];
        }
        void set_observer(Observer o) override {
            // There is one observer; a new one replaces the old.
            std::lock_guard lock(mutex);
            observer = std::move(o);
        }
        void set(unsigned line, bool on) {
            // The observer is copied under the lock but called after the lock is released. It can
            // therefore call asserted() from inside the callback, which would otherwise lock the
            // same non-recursive mutex twice.
            Observer o;
            {
                std::lock_guard lock(mutex);
                state.at(line) = on;
                o = observer;
            }
            // Called on each set, even if the level did not change.
            if (o) o(line, on);
        }
        // Mutable because asserted() is const and still has to lock.
        mutable std::mutex mutex;
        std::vector<bool> state;
        Observer observer;
    };

    Memory memory_;
    Ports ports_;
    NoPci pci_;
    Lines lines_;
};

}  // namespace tarnwick::driver::testing
