// The PCI-X-to-VME bridge chip at register level: its PCI function
// (identity, the PCI-X capability, the 4 KB register block at its 64-bit BAR
// with the configuration header mirrored at 000h-0FFh), the eight outbound
// windows that turn PCI accesses into VME cycles, read-modify-write cycles,
// bus ownership, the VME and PCI error logs, the eight inbound windows and
// the GCSR, CRG, CR/CSR and location monitor images that answer VME masters,
// the mailboxes, local interrupts and their four outputs, VME interrupt
// acknowledges through the VIACK registers, the interrupter, SYSFAIL and the
// system controller settings, and the two DMA controllers.
//
// Byte order: registers from 100h up are big-endian in the block (the byte
// at the lowest address is the register's top byte), so software reads them
// with the four bytes reversed; the header mirror keeps the PCI order.
// Accesses of 1, 2 or 4 bytes (8 as two longwords) read and write the byte
// lanes they cover.  A read of VIACKn runs an interrupt acknowledge cycle of
// the access's width: 4 bytes D32, 2 bytes (at +2) D16, 1 byte (at +3) D8.
//
// Threads: register accesses come from any thread; each DMA controller runs
// on a thread of its own; backplane listeners arrive on the threads that
// changed the bus.  The chip never runs a bus cycle while holding its
// register lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/address_map.h"
#include "sim/job_thread.h"
#include "sim/pci_header.h"
#include "sim/seq_words.h"
#include "sim/tsi148/register_table.h"
#include "sim/vme/bridge_cycles.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/master.h"
#include "sim/vme/slave_window.h"

namespace tarnwick::sim::tsi148 {

struct ChipOptions {
    std::string name = "tsi148";
    uint8_t revision = 1;  // PCI revision ID
    // Strapping pin: the chip is the VME system controller; then VCTRL's
    // global timeout and arbitration mode drive the backplane.
    bool system_controller = false;
    // The board's VME slot: geographic address, CR/CSR slot, and place on the
    // interrupt acknowledge daisy chain.
    int slot = 1;
    // Where the chip sits on PCI (what the PCI-X status register reports).
    uint8_t pci_bus = 0;
    uint8_t pci_device = 0;
};

class Tsi148Chip final : public PciDevice {
public:
    static constexpr uint16_t kVendor = 0x10E3;
    static constexpr uint16_t kDevice = 0x0148;
    static constexpr uint64_t kRegisterBlock = 0x1000;
    static constexpr unsigned kOutboundWindows = 8;
    static constexpr unsigned kInboundWindows = 8;
    static constexpr unsigned kDmaChannels = 2;
    static constexpr unsigned kOutputs = 4;  // INTA..INTD

    Tsi148Chip(AddressMap& pci_memory, vme::Backplane& bus, ChipOptions options);
    ~Tsi148Chip() override;

    const ChipOptions& options() const { return options_; }

    // The register block as a BAR access sees it (offset 0..FFFh, bytes in
    // the block's order, little-endian values as on PCI).
    uint64_t read_register(uint32_t offset, unsigned size = 4);
    void write_register(uint32_t offset, unsigned size, uint64_t value);

    // Outputs INTB..INTD (1..3) reach a line only where the board wires them;
    // INTA (0) is the chip's PCI interrupt pin.
    void wire_output(unsigned output, InterruptPin pin);
    bool output_asserted(unsigned output) const;

    // Plain VME memory behind an outbound window, for mapping it at memory
    // speed: given the window's code, the VME address and a length, the host
    // bytes of a memory board that answers all of them (the chassis supplies
    // it).  Accesses through such a view bypass the bus.
    using DirectMemory = std::function<std::optional<hal::RamView>(uint8_t am, uint64_t vme_address, uint64_t length)>;
    void set_direct_memory(DirectMemory resolver);

    // Blocks (real time, bounded) until DMA controller `channel` is idle.
    bool wait_dma_idle(unsigned channel, std::chrono::milliseconds limit);

    // Latches PCI-X status bits (split completion errors) as the bus would.
    void set_pcix_status(uint32_t bits);

    // Counters of the reset commands (VCTRL LRESET and SRESET).
    uint64_t local_resets() const { return local_resets_.load(); }
    uint64_t system_resets() const { return system_resets_.load(); }

    vme::Master& master() { return master_; }
    vme::Backplane& backplane() { return bus_; }

    std::vector<PciDecode> decodes() override;

protected:
    uint64_t bar_read(unsigned bar, uint64_t offset, unsigned size) override;
    void bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) override;
    void header_changed() override;
    uint32_t extra_config_read(unsigned dword_offset) override;
    void extra_config_write(unsigned dword_offset, uint32_t value, uint32_t mask) override;

private:
    using Route = vme::BridgeRoute;

    // -- register file (tsi148_chip.cpp)
    // What a register write asks the chip to do once its lock is released.
    struct Actions {
        bool decode = false;
        bool slaves = false;
        bool master_settings = false;
        std::optional<bool> dwb;
        bool controller = false;
        bool sysfail = false;
        std::optional<int> raise;  // generated interrupt: level to assert
        bool withdraw = false;
        std::array<bool, kDmaChannels> dma_go{};
    };
    // A register's value; `owned`: the chip's master holds the bus (asked of
    // the backplane before the register lock is taken).
    uint32_t value_locked(uint32_t dword, bool owned = false) const;
    void write_locked(uint32_t dword, uint32_t value, uint32_t lanes, Actions& act);
    void perform(const Actions& act);
    void reset_registers();
    bool sysfail_driven_locked() const;
    // Byte lanes of a block access: the register bits that `size` bytes at
    // `offset` cover.
    static uint32_t lanes_of(uint32_t offset, unsigned size);
    // The block's bytes as a VME master sees them through the CRG, GCSR and
    // CR/CSR images (no acknowledge cycles from there).
    void block_read(uint32_t offset, std::span<std::byte> out);
    void block_write(uint32_t offset, std::span<const std::byte> in);

    // -- outbound windows (outbound.cpp)
    // The route an attribute word (OTAT, DSAT, DDAT: same low fields) gives;
    // nullopt for a reserved address mode.
    static std::optional<Route> route_of(uint32_t attributes);
    struct WindowRoute {
        bool valid = false;
        Route route;          // address still to add
        uint64_t offset = 0;  // VME address = PCI address + offset
    };
    void publish_routes_locked();
    WindowRoute window_route(unsigned window) const;
    uint64_t window_read(unsigned window, uint64_t pci_address, unsigned size);
    void window_write(unsigned window, uint64_t pci_address, unsigned size, uint64_t value);
    std::optional<hal::RamView> window_direct_view(unsigned window, uint64_t pci_address, uint64_t length);
    using WindowTarget = sim::WindowTarget<Tsi148Chip, &Tsi148Chip::window_read, &Tsi148Chip::window_write,
                                           &Tsi148Chip::window_direct_view>;
    bool rmw_address(uint64_t pci_address) const;
    uint64_t run_rmw(const Route& route, uint64_t pci_address, unsigned size);
    // Logs a failed VME cycle in VEAU/VEAL/VEAT and latches the VME error source.
    void log_vme_error(uint8_t am, const vme::MoveFailure& failure, bool write, bool iack = false);
    // Logs a failed PCI access of the chip as PCI master (nothing decodes it).
    void log_pci_error(uint64_t pci_address, bool write);
    uint64_t acknowledge(int level, unsigned size);

    // -- VME slave images (inbound.cpp): inbound windows 0..7, GCSR 8,
    // CR/CSR 9, location monitor 10, CRG 11.
    static constexpr unsigned kGcsrImage = 8;
    static constexpr unsigned kCrCsrImage = 9;
    static constexpr unsigned kLocationMonitor = 10;
    static constexpr unsigned kCrgImage = 11;
    static constexpr unsigned kSlaveImages = 12;
    using SlaveImage = vme::ImageSlave<Tsi148Chip>;
    friend SlaveImage;
    std::optional<vme::WindowPlacement> slave_window_locked(unsigned index) const;
    void remap_slaves();
    vme::SlaveReply slave_read(unsigned index, const vme::SlaveAccess& access, std::span<std::byte> out);
    vme::SlaveReply slave_write(unsigned index, const vme::SlaveAccess& access, std::span<const std::byte> in);
    // The PCI address an inbound window's VME access reaches.
    uint64_t inbound_pci_address(unsigned window, uint64_t vme_address) const;
    // The PCI address below the registers of the CR/CSR slot (none while
    // CRAT is off).
    std::optional<uint64_t> crcsr_pci_address(uint32_t offset) const;
    vme::SlaveReply pci_read(uint64_t pci_address, std::span<std::byte> out);
    vme::SlaveReply pci_write(uint64_t pci_address, std::span<const std::byte> in);
    // A VME write into the block (CRG, GCSR or CR/CSR image): mailboxes it
    // touched raise their status.
    void block_write_from_vme(uint32_t offset, std::span<const std::byte> in);
    void location_monitor_hit(uint64_t vme_address);

    // -- interrupts (interrupts.cpp)
    uint32_t ints_locked() const;
    void latch_locked(unsigned bit);
    void latch(unsigned bit);
    void update_interrupts_locked();
    void on_irq(int level, bool asserted);
    void on_line(vme::Line line, bool asserted);
    void on_acknowledged();

    // -- DMA controllers (dma.cpp)
    struct DmaState {
        // What a paused transfer continues from.
        bool paused = false;
        bool linked = false;
        uint64_t source = 0, destination = 0, remaining = 0, next_link = 0;
        uint32_t source_attributes = 0, destination_attributes = 0;
        bool last = true;
    };
    void dma_run(unsigned channel);
    bool dma_descriptor(unsigned channel, DmaState& st, uint32_t& status);
    bool dma_move(unsigned channel, DmaState& st, uint32_t dctl, uint32_t& status);

    AddressMap& pci_memory_;
    vme::Backplane& bus_;
    ChipOptions options_;
    vme::Master master_;
    vme::LineDriver sysfail_;
    vme::Interrupter interrupter_;

    mutable std::recursive_mutex regs_mutex_;
    std::array<uint32_t, 1024> regs_{};
    uint32_t pcix_command_ = 0;  // PCI-X command bits 16..22 of 40h
    uint32_t pcix_status_ = 0;   // latched PCI-X status bits of 44h
    std::array<std::optional<InterruptPin>, kOutputs> outputs_{};
    std::array<bool, kOutputs> output_state_{};
    std::array<WindowTarget, kOutboundWindows> targets_;
    std::array<SeqWords<3>, kOutboundWindows> routes_;  // WindowRoute of each window, packed
    SeqWords<1> rmw_;                                   // RMW address | 1 while enabled, else 0
    DirectMemory direct_memory_;
    bool dwb_ = false;
    int raised_level_ = 0;               // level of the pending generated interrupt (0: none)
    std::atomic<uint8_t> irq_lines_{0};  // the backplane's IRQ lines, as its listener told them
    std::atomic<bool> sysfail_line_{false};
    std::atomic<bool> acfail_line_{false};
    std::atomic<uint64_t> local_resets_{0};
    std::atomic<uint64_t> system_resets_{0};

    std::array<DmaState, kDmaChannels> dma_{};
    std::array<std::atomic<bool>, kDmaChannels> dma_abort_{};
    std::array<std::atomic<bool>, kDmaChannels> dma_pause_{};

    std::vector<std::unique_ptr<SlaveImage>> slave_images_;
    std::vector<std::unique_ptr<vme::SlaveWindow>> slave_windows_;
    vme::Subscription irq_sub_;
    vme::Subscription line_sub_;
    vme::Subscription ack_sub_;
    std::array<std::unique_ptr<JobThread>, kDmaChannels> dma_workers_;  // last: stopped first
};

}  // namespace tarnwick::sim::tsi148
