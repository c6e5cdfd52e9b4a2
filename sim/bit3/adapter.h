// The PCI-to-VME adapter pair at register level: the PCI card in the PC
// (identity 108Ah:0001h; BAR0 the 32 bytes of I/O registers, BAR2 the 16384
// map registers, BAR3 the 32 MB window onto VME in 4 KB pages, each page
// steered by one map register) and, at the other end of the cable, the
// remote card in the VME chassis: a VME master for the window's cycles, the
// interrupt handler whose acknowledge cycles the PC runs through REM_IACK, a
// slave window that lets VME masters reach PC memory through the second set
// of map registers, its own register block in A16 (programmed interrupts
// both ways), and optional dual-port RAM.
//
// The link: the remote card is reached only while the cable is plugged and
// the remote chassis has power.  After power comes on the remote card stays
// off the bus until the PC resets it (REM_CMD1 RESET set and cleared).
// Transfers over a broken link time out (LOC_STATUS IF_TIMEOUT, reads all
// ones, writes lost); faults can be scheduled to strike at a given transfer
// over the cable, so that a test can break the link in the middle of a run.
//
// Threads: register and window accesses come from any thread; backplane
// listeners arrive on the threads that changed the bus; slave calls arrive
// with the backplane's lock held.  The adapter never calls into the
// backplane while holding its own lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/address_map.h"
#include "sim/bit3/registers.h"
#include "sim/pci_header.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/master.h"
#include "sim/vme/memory_board.h"
#include "sim/vme/slave_window.h"

namespace tarnwick::sim::bit3 {

// The remote card's jumpers and the state of the link at start.
struct AdapterOptions {
    std::string name = "bit3";
    // A16 address of the remote card's register block (a multiple of 32).
    uint16_t csr_address = 0x2020;
    // The VME window onto PC memory: 16 MB (4096 pages of 4 KB) at a 16 MB
    // boundary of A32, or the whole of A24 (base 0).
    vme::Space pc_window_space = vme::Space::A32;
    uint32_t pc_window_base = 0x80000000;
    // VME interrupt levels the remote card passes to the PC (bit n: IRQn).
    uint8_t irq_levels = 0x7E;
    int request_level = 3;  // BR0..BR3
    // Dual-port RAM on the remote card (size 0: none), A24 or A32.
    uint64_t dual_port_size = 0;
    vme::Space dual_port_space = vme::Space::A32;
    uint32_t dual_port_base = 0;
    bool cable_connected = true;
    bool remote_power = true;
};

// Faults a test schedules on the cable.
enum class LinkFault : uint8_t {
    CableDisconnect,  // the cable comes off
    RemotePowerOff,   // the VME chassis loses power
    ParityError,      // one transfer arrives with bad parity: nothing moves
};

class Bit3Adapter final : public PciDevice {
public:
    static constexpr uint16_t kVendor = 0x108A;
    static constexpr uint16_t kDevice = 0x0001;

    Bit3Adapter(AddressMap& pci_memory, vme::Backplane& bus, AdapterOptions options);
    ~Bit3Adapter() override;

    const AdapterOptions& options() const { return options_; }

    // The I/O registers as a BAR0 access sees them (offset 0..1Fh, 1, 2 or 4 bytes).
    uint64_t read_io(uint32_t offset, unsigned size);
    void write_io(uint32_t offset, unsigned size, uint64_t value);
    // One map register (BAR2 word `index`).
    uint32_t map_register(unsigned index) const;
    // Map register writes narrower than 32 bits are ignored and counted.
    uint64_t ignored_writes() const { return ignored_writes_.load(); }

    // The link.
    void set_cable_connected(bool connected);
    void set_remote_power(bool on);
    bool cable_connected() const;
    bool remote_power() const;
    // The remote card is on the VME bus: powered, reset since power-up and
    // not held in reset.
    bool remote_on_bus() const;

    // Fault injection: `fault` strikes at the transfer over the cable that
    // follows `after` more transfers (0: the next one).  Every PC access to
    // the window, to the remote card's registers or to REM_IACK is one
    // transfer.
    void schedule_fault(LinkFault fault, uint64_t after = 0);
    // A DMA block check error (the DMA engine itself is not modelled).
    void inject_lrc_error();
    uint64_t cable_transfers() const;

    // Plain VME memory behind window pages, for mapping it at memory speed:
    // given a code, a VME address and a length, the host bytes of a memory
    // board that answers all of them (the chassis supplies it).
    using DirectMemory = std::function<std::optional<hal::RamView>(uint8_t am, uint64_t vme_address, uint64_t length)>;
    void set_direct_memory(DirectMemory resolver);

    vme::MemoryBoard* dual_port() { return dual_port_.get(); }
    vme::Master& master() { return master_; }
    vme::Backplane& backplane() { return bus_; }

    std::vector<PciDecode> decodes() override;

protected:
    uint64_t bar_read(unsigned bar, uint64_t offset, unsigned size) override;
    void bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) override;
    void header_changed() override { decode_changed(); }

private:
    // The BAR3 window as the address map sees it (with direct views).
    class WindowTarget final : public MmioTarget {
    public:
        explicit WindowTarget(Bit3Adapter& a) : a_(a) {}
        uint64_t mmio_read(uint64_t offset, unsigned size) override { return a_.window_read(offset, size); }
        void mmio_write(uint64_t offset, unsigned size, uint64_t value) override {
            a_.window_write(offset, size, value);
        }
        std::optional<hal::RamView> direct_view(uint64_t offset, uint64_t length) override {
            return a_.window_direct_view(offset, length);
        }

    private:
        Bit3Adapter& a_;
    };
    // The remote card's slave windows: the window onto PC memory and its
    // register block.
    class PcWindow final : public vme::Slave {
    public:
        explicit PcWindow(Bit3Adapter& a) : a_(a) {}
        vme::SlaveReply read(const vme::SlaveAccess& access, std::span<std::byte> out) override {
            return a_.pc_window_access(access, out, vme::Direction::Read);
        }
        vme::SlaveReply write(const vme::SlaveAccess& access, std::span<const std::byte> in) override {
            return a_.pc_window_access(access, {const_cast<std::byte*>(in.data()), in.size()}, vme::Direction::Write);
        }

    private:
        Bit3Adapter& a_;
    };
    class RegisterBlock final : public vme::Slave {
    public:
        explicit RegisterBlock(Bit3Adapter& a) : a_(a) {}
        vme::SlaveReply read(const vme::SlaveAccess& access, std::span<std::byte> out) override;
        vme::SlaveReply write(const vme::SlaveAccess& access, std::span<const std::byte> in) override;

    private:
        Bit3Adapter& a_;
    };

    // How a transfer over the cable went.
    enum class Cable : uint8_t { Ok, Timeout, Parity };
    // Counts a transfer, lets scheduled faults strike, and checks the link
    // (`needs_bus`: the transfer runs a VME cycle, so the remote card must
    // be on the bus).  Latches the failure in LOC_STATUS.
    Cable begin_transfer(bool needs_bus);
    void latch_status(uint8_t bits);

    // Register state (adapter.cpp), under mutex_.
    bool linked_locked() const { return cable_ && power_; }
    bool on_bus_locked() const { return power_ && ready_ && !(rem_cmd1_ & reg::kRemReset); }
    uint8_t visible_irqs_locked() const;
    uint8_t read_byte_locked(uint32_t offset, bool locked_bus, uint16_t vector, bool remote_ok);
    void write_byte_locked(uint32_t offset, uint8_t value, bool remote_ok, bool& remote_changed);
    void power_lost_locked();
    bool pending_locked() const;
    void update_interrupt_locked();
    // Brings the backplane in line with the remote card's state: its
    // windows, the bus lock it holds, SYSRESET.  Never under mutex_.
    void apply_remote();

    // Window (window.cpp).
    uint64_t window_read(uint64_t offset, unsigned size);
    void window_write(uint64_t offset, unsigned size, uint64_t value);
    bool window_access(uint64_t offset, std::span<std::byte> data, vme::Direction dir);
    std::optional<hal::RamView> window_direct_view(uint64_t offset, uint64_t length);
    bool dual_port_access(uint64_t vme_address, std::span<std::byte> data, vme::Direction dir);
    uint64_t map_read(uint64_t offset, unsigned size) const;
    void map_write(uint64_t offset, unsigned size, uint64_t value);

    // Remote card, VME side (remote_card.cpp).
    vme::SlaveReply pc_window_access(const vme::SlaveAccess& access, std::span<std::byte> data, vme::Direction dir);
    vme::WindowPlacement pc_window_placement() const;
    vme::WindowPlacement register_block_placement() const;

    AddressMap& pci_memory_;
    vme::Backplane& bus_;
    AdapterOptions options_;
    vme::Master master_;
    vme::LineDriver sysreset_;
    WindowTarget window_target_{*this};
    std::unique_ptr<std::array<std::atomic<uint32_t>, reg::kMapRegisters>> map_;
    std::atomic<uint64_t> ignored_writes_{0};

    mutable std::mutex mutex_;
    uint8_t cmd1_ = 0;      // LOC_CMD1 SND_PT_INT
    uint8_t int_ctrl_ = 0;  // LOC_INT_CTRL's writable bits
    uint8_t status_ = 0;    // LOC_STATUS's latched bits
    uint8_t cmd2_ = 0;
    std::array<uint8_t, 32> plain_{};  // registers that only keep what is written (DMA)
    bool cable_ = true;
    bool power_ = true;
    // The remote card's state (lost with its power).
    uint8_t rem_cmd1_ = 0;
    bool ready_ = false;       // reset since power came on
    bool pt_ = false;          // the PC's programmed interrupt, not yet cleared
    bool pr_request_ = false;  // a programmed interrupt to the PC, not yet cleared
    uint8_t irq_lines_ = 0;    // the bus's IRQ lines, as the listener last saw them
    struct Scheduled {
        LinkFault fault;
        uint64_t after;
    };
    std::vector<Scheduled> faults_;
    uint64_t transfers_ = 0;
    DirectMemory direct_memory_;

    // What apply_remote() last put on the backplane.
    std::mutex remote_mutex_;
    bool windows_mapped_ = false;
    bool lock_held_ = false;

    PcWindow pc_window_{*this};
    RegisterBlock register_block_{*this};
    std::unique_ptr<vme::MemoryBoard> dual_port_;
    vme::SlaveWindow pc_window_slot_;
    vme::SlaveWindow register_block_slot_;
    vme::Subscription irq_sub_;  // last: ended first
};

}  // namespace tarnwick::sim::bit3
