// The XVME-674 processor board's VME interface at port and window level:
// the control ports at 30h-3Fh, the fixed windows (A16 at FC010000h, A24 at
// FD000000h, A32 one to one from 40000000h), the 64 KB paged window at
// E0000h whose page ports 34h and 37h select, the interrupt acknowledge
// space at FC000000h, the slave window onto local memory, the VME interrupt
// handler and generator, bus locking, the system controller jumper, the
// lamps and the panel switch, and the ISA interrupt (line 10, level).
//
// The board has no PCI function: everything sits at fixed ISA addresses,
// decoded but not claimed in the machine's resource map (the back-end
// claims them).
//
// Threads: ports and windows are used from any thread; backplane listeners
// (interrupt lines, SYSFAIL/ACFAIL, acknowledges) arrive on the threads that
// changed the bus.  Slave accesses run under the backplane's lock and read
// only the ports' atomic copies; the board never waits for its own locks
// from inside them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "sim/address_map.h"
#include "sim/device.h"
#include "sim/interrupt_lines.h"
#include "sim/machine.h"
#include "sim/mmio.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/master.h"
#include "sim/vme/slave_window.h"
#include "sim/xvme674/ports.h"

namespace tarnwick::sim::xvme674 {

struct BoardOptions {
    // The system controller jumper ("system resources" switched on): port
    // 3Fh bit 3 reads 1, and the board's bus timer and arbiter run the bus.
    bool system_controller = true;
    int vme_slot = 1;  // place on the acknowledge daisy chain
};

class Board final : public Device {
public:
    Board(Machine& machine, std::shared_ptr<vme::Backplane> bus, const BoardOptions& options);
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardOptions& options() const { return options_; }

    // The ports as an ISA access sees them (offset 0..15 from 30h).
    uint8_t read_port(unsigned offset);
    void write_port(unsigned offset, uint8_t value);

    bool fail_lamp_lit() const;
    bool pass_lamp_lit() const;
    // The front panel switch: pressed while `down`.
    void press(bool down);
    bool interrupt_asserted() const;

    // VME address of the paged window's first byte.
    uint64_t page_base() const;
    // Where the slave window sits on VME (none while it is disabled).
    std::optional<vme::WindowPlacement> slave_placement() const;

    // Plain VME memory behind a window, for mapping it at memory speed:
    // given a code, a VME address and a length, the host bytes of a memory
    // board that answers all of them (the chassis supplies them).  Accesses
    // through such a view bypass the bus (no cycle log, no timing).
    using DirectMemory = std::function<std::optional<hal::RamView>(uint8_t am, uint64_t vme_address, uint64_t length)>;
    void set_direct_memory(DirectMemory resolver);

    // Tests watch what software writes to the ports: called after each port
    // write has taken effect, outside the board's locks.
    using PortObserver = std::function<void(unsigned offset, uint8_t value)>;
    void set_port_observer(PortObserver observer);

    vme::Master& master() { return master_; }
    vme::Backplane& backplane() { return *bus_; }

private:
    enum class Window : uint8_t { Paged, Iack, A16, A24, A32 };

    class PortTarget final : public MmioTarget {
    public:
        explicit PortTarget(Board& board) : board_(board) {}
        uint64_t mmio_read(uint64_t offset, unsigned size) override;
        void mmio_write(uint64_t offset, unsigned size, uint64_t value) override;

    private:
        Board& board_;
    };
    class WindowTarget final : public MmioTarget {
    public:
        WindowTarget(Board& board, Window window) : board_(board), window_(window) {}
        uint64_t mmio_read(uint64_t offset, unsigned size) override {
            return board_.window_read(window_, offset, size);
        }
        void mmio_write(uint64_t offset, unsigned size, uint64_t value) override {
            board_.window_write(window_, offset, size, value);
        }
        std::optional<hal::RamView> direct_view(uint64_t offset, uint64_t length) override {
            return board_.window_view(window_, offset, length);
        }

    private:
        Board& board_;
        Window window_;
    };
    class SlaveSide final : public vme::Slave {
    public:
        explicit SlaveSide(Board& board) : board_(board) {}
        vme::SlaveReply read(const vme::SlaveAccess& access, std::span<std::byte> out) override;
        vme::SlaveReply write(const vme::SlaveAccess& access, std::span<const std::byte> in) override;

    private:
        Board& board_;
    };

    uint8_t port(unsigned offset) const { return ports_[offset].load(std::memory_order_acquire); }
    void store(unsigned offset, uint8_t value) { ports_[offset].store(value, std::memory_order_release); }
    uint8_t event_status() const;
    uint8_t bus_status() const;

    // Master windows (master_windows.cpp).
    struct Route {
        uint8_t am = 0;
        uint64_t address = 0;
        bool swap = false;
    };
    std::optional<Route> route(Window window, uint64_t offset) const;
    uint64_t window_read(Window window, uint64_t offset, unsigned size);
    void window_write(Window window, uint64_t offset, unsigned size, uint64_t value);
    std::optional<hal::RamView> window_view(Window window, uint64_t offset, uint64_t length);
    uint64_t acknowledge(uint64_t offset, unsigned size);
    // Runs the cycles of one access (split into aligned units); false on a
    // bus error, which the latch keeps.
    bool cycles(vme::Direction dir, uint8_t am, uint64_t address, std::span<std::byte> data);
    void latch_bus_error();

    // Slave window (slave_window.cpp).
    void place_slave_locked();
    void local_access(vme::Direction dir, uint64_t offset, std::span<std::byte> data);

    // Interrupts, generator, lines (board.cpp).
    void update_interrupt();
    void generate();

    Machine& machine_;
    std::shared_ptr<vme::Backplane> bus_;  // first: destroyed last
    BoardOptions options_;
    vme::Master master_;
    vme::LineDriver sysfail_;
    vme::Interrupter interrupter_;
    InterruptPin pin_;

    std::mutex ports_mutex_;  // port writes and the changes they make, one at a time
    std::array<std::atomic<uint8_t>, kPortCount> ports_{};
    std::atomic<bool> bus_error_{false};
    std::atomic<bool> switch_down_{false};
    bool lock_requested_ = false;

    mutable std::mutex line_mutex_;  // computes and drives the ISA line, one at a time
    bool line_ = false;

    std::mutex direct_mutex_;  // the two below
    DirectMemory direct_memory_;
    PortObserver observer_;
    std::atomic<bool> observed_{false};

    PortTarget port_target_{*this};
    std::array<WindowTarget, 5> windows_{WindowTarget{*this, Window::Paged}, WindowTarget{*this, Window::Iack},
                                         WindowTarget{*this, Window::A16}, WindowTarget{*this, Window::A24},
                                         WindowTarget{*this, Window::A32}};
    SlaveSide slave_{*this};
    vme::SlaveWindow slave_window_;
    vme::Subscription irq_sub_;
    vme::Subscription line_sub_;
};

}  // namespace tarnwick::sim::xvme674
