// The PCI-to-VME bridge chip at register level: its PCI function (identity,
// the 4 KB register block at its BARs with the configuration header mirrored
// at 000h-0FFh), the eight local slave images and the special slave image
// that turn PCI accesses into VME cycles, special cycles, bus ownership,
// error logs on both sides, the DMA engine, local and VME interrupts, and
// the SYSFAIL and system controller logic.
//
// Register accesses: reads of 1, 2 or 4 bytes anywhere; writes of 4 bytes.
// A narrower write to the header mirror (000h-0FFh) is a configuration write
// of that size; a narrower write to any other register is ignored (and
// counted), since the chip is only defined for longword writes.
//
// Threads: register accesses come from any thread; the DMA engine runs on a
// thread of its own; backplane listeners (bus grants, interrupt lines,
// acknowledges) arrive on the threads that changed the bus.  The chip never
// calls into the backplane while holding its register lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/address_map.h"
#include "sim/pci_header.h"
#include "sim/seq_words.h"
#include "sim/universe/register_table.h"
#include "sim/vme/bridge_cycles.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/master.h"
#include "sim/vme/slave_window.h"

namespace tarnwick::sim::universe {

struct ChipOptions {
    std::string name = "universe";
    // PCI revision: 0 the first chip (four images of each kind, no mailboxes
    // or location monitors), 1 and 2 the later one.
    uint8_t revision = 1;
    // Power-up pin: the chip is the VME system controller (MISC_CTL SYSCON);
    // while set, MISC_CTL's bus timeout and arbiter mode drive the backplane.
    bool system_controller = false;
    // Power-up option: PCI_BS0 decodes I/O space instead of memory (PCI_BS1,
    // on the later chip, decodes the other space).
    bool registers_in_io = false;
    // Place on the interrupt acknowledge daisy chain (1 is the first slot).
    int slot = 1;
};

// Byte-lane swapping of a board's swap hardware between the chip and VME.
enum class Swap : uint8_t { None, Bytes16, Bytes32 };

class UniverseChip final : public PciDevice {
public:
    static constexpr uint16_t kVendor = 0x10E3;
    static constexpr uint16_t kDevice = 0x0000;
    static constexpr uint64_t kRegisterBlock = 0x1000;

    UniverseChip(AddressMap& pci_memory, vme::Backplane& bus, ChipOptions options);
    ~UniverseChip() override;

    const ChipOptions& options() const { return options_; }
    uint8_t revision() const { return options_.revision; }
    unsigned image_count() const { return options_.revision == 0 ? 4 : 8; }

    // The register block as a BAR access sees it (offset 0..FFFh).
    uint64_t read_register(uint32_t offset, unsigned size = 4);
    void write_register(uint32_t offset, unsigned size, uint64_t value);
    void write_register(uint32_t offset, uint32_t value) { write_register(offset, 4, value); }
    uint64_t ignored_writes() const { return ignored_writes_.load(); }

    // Local interrupt outputs LINT#0..7.  Each drives the chip's PCI
    // interrupt pin unless the board wired it to a line of its own.
    void wire_lint(unsigned lint, InterruptPin pin);
    bool lint_asserted(unsigned lint) const;

    // The board's byte-swap hardware between the chip and VME: the master
    // channel acts on slave image and DMA data.
    void set_master_swap(Swap swap);

    // Plain VME memory behind an image, for mapping it at memory speed: given
    // the image's code, the VME address and a length, the host bytes of a
    // memory board that answers all of them (the chassis supplies it).
    // Accesses through such a view bypass the bus (no cycle log, no timing).
    using DirectMemory = std::function<std::optional<hal::RamView>(uint8_t am, uint64_t vme_address, uint64_t length)>;
    void set_direct_memory(DirectMemory resolver);

    // Blocks (real time, bounded) until the DMA engine is idle; true if it is.
    bool wait_dma_idle(std::chrono::milliseconds limit);

    // Counters of the software reset bits (MISC_CTL SW_LRST, SW_SRST).
    uint64_t local_resets() const { return local_resets_.load(); }
    uint64_t system_resets() const { return system_resets_.load(); }

    vme::Master& master() { return master_; }
    vme::Backplane& backplane() { return bus_; }

    std::vector<PciDecode> decodes() override;

protected:
    uint64_t bar_read(unsigned bar, uint64_t offset, unsigned size) override;
    void bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) override;
    void header_changed() override;

private:
    // How one PCI address of an image reaches VME.
    using Route = vme::BridgeRoute;
    // The route an image or DMA control word (same field layout) gives.
    std::optional<Route> route_for_locked(uint32_t ctl, uint64_t vme_address) const;
    static constexpr unsigned kSlsi = 8;  // image number of the special slave image

    // What a PCI access to a local image (LSI0..7) needs from the registers,
    // decoded ahead: the route (its address still to add), the translation
    // offset, the special cycle on the image (mode 1 or 2 at special_address,
    // 0 none) and the master swap.  Published under the register lock
    // whenever one of its registers or the swap changes, and read on each
    // access without the lock.
    struct ImageRoute {
        bool valid = false;  // false: reserved space, nothing answers
        Route route;
        uint32_t to = 0;
        uint32_t special_mode = 0;
        uint64_t special_address = 0;
        Swap swap = Swap::None;
    };
    static bool affects_routes(uint32_t offset);
    struct Access;
    Access access_for(unsigned image, uint64_t pci_address, unsigned size);
    void publish_routes_locked();
    ImageRoute image_route(unsigned image) const;

    // Register file (register_file.cpp).
    uint32_t read_locked(uint32_t offset);
    void store_locked(uint32_t offset, uint32_t value);
    uint32_t mask_of(const RegisterInfo& info, uint32_t bits) const;
    void reset_registers();
    // What a register write asks the chip to do once its lock is released.
    struct Actions {
        bool decode = false;
        bool master_settings = false;
        std::optional<bool> vown;
        bool controller = false;
        bool sysfail = false;
        bool dma_go = false;
        bool service_irqs = false;
        bool slaves = false;
        std::array<std::optional<bool>, 8> sw_irq;  // request (true) or withdraw (false) per level
        bool any() const {
            return decode || master_settings || vown || controller || sysfail || dma_go || service_irqs || slaves ||
                   std::any_of(sw_irq.begin(), sw_irq.end(),
                               [](const std::optional<bool>& b) { return b.has_value(); });
        }
    };
    void apply_write_locked(uint32_t offset, uint32_t value, Actions& act);
    void perform(const Actions& act);

    // Images (master_images.cpp).
    std::optional<Route> route_locked(unsigned image, uint64_t pci_address, unsigned size);
    uint64_t image_read(unsigned image, uint64_t pci_address, unsigned size);
    std::optional<hal::RamView> image_direct_view(unsigned image, uint64_t pci_address, uint64_t length);
    void image_write(unsigned image, uint64_t pci_address, unsigned size, uint64_t value);
    // Runs of PCI accesses of one size: one route lookup and runs of single
    // cycles where each access is the same single cycles (every other run
    // goes access by access).
    void image_read_run(unsigned image, uint64_t pci_address, unsigned size, std::span<std::byte> bytes);
    void image_write_run(unsigned image, uint64_t pci_address, unsigned size, std::span<const std::byte> bytes);
    // The single cycle size every access of `size` bytes through the route
    // splits into alike, or 0 when they are not all alike (block cycles, a
    // misaligned start) or the run would wrap the VME address.
    static unsigned run_cycle(const Access& a, unsigned size, size_t bytes);
    using ImageTarget = sim::WindowTarget<UniverseChip, &UniverseChip::image_read, &UniverseChip::image_write,
                                          &UniverseChip::image_direct_view, &UniverseChip::image_read_run,
                                          &UniverseChip::image_write_run>;
    bool special_cycle_locked(unsigned image, uint64_t pci_address, uint32_t& mode);
    uint64_t run_rmw(const Route& route, uint64_t pci_address, unsigned size);
    // Moves bytes between a buffer (PCI address order) and VME, in block
    // cycles where the route has a block code; false on a bus error.
    // `failed` receives the VME address of a cycle that ended in a bus error.
    enum class VmeAddress { incrementing, fixed };
    bool move(const Route& route, vme::Direction dir, std::span<std::byte> data, VmeAddress addressing,
              uint64_t& failed);
    void log_vme_error(const Route& route, uint64_t address);
    static void apply_swap(Swap swap, std::span<std::byte> data);

    // VME slave images (slave_images.cpp): VSI0..7, the register access
    // image and the location monitor.
    static constexpr unsigned kVrai = 8;
    static constexpr unsigned kLocationMonitor = 9;
    using SlaveImage = vme::ImageSlave<UniverseChip>;
    friend SlaveImage;
    std::optional<vme::WindowPlacement> slave_window_locked(unsigned index) const;
    void remap_slaves();
    vme::SlaveReply slave_read(unsigned index, const vme::SlaveAccess& access, std::span<std::byte> out);
    vme::SlaveReply slave_write(unsigned index, const vme::SlaveAccess& access, std::span<const std::byte> in);
    bool pci_decoded(uint64_t address, size_t length) const;

    // Interrupts (interrupts.cpp).
    void update_interrupts_locked();
    void set_lint_status(unsigned bit);
    void service_irqs();
    void on_acknowledged(int level);

    // DMA engine (dma_engine.cpp).
    void dma_thread();
    void dma_run();
    bool dma_transfer(uint32_t dctl, uint32_t& count, uint32_t& pci, uint32_t& vme_address, uint32_t& status);

    AddressMap& pci_memory_;
    vme::Backplane& bus_;
    ChipOptions options_;
    vme::Master master_;
    vme::LineDriver sysfail_;
    vme::Interrupter interrupter_;

    mutable std::recursive_mutex regs_mutex_;
    std::array<uint32_t, 1024> regs_{};
    std::array<std::optional<InterruptPin>, 8> lint_pins_{};
    std::array<bool, 8> lint_state_{};
    std::array<ImageTarget, 9> targets_;
    std::array<SeqWords<3>, 8> image_routes_;  // ImageRoute of each LSI, packed
    Swap master_swap_ = Swap::None;
    DirectMemory direct_memory_;
    bool vown_ = false;
    std::atomic<bool> sysfail_line_{false};
    std::atomic<bool> acfail_line_{false};
    std::atomic<uint64_t> ignored_writes_{0};
    std::atomic<uint64_t> local_resets_{0};
    std::atomic<uint64_t> system_resets_{0};
    std::mutex irq_service_mutex_;  // one acknowledge sweep at a time

    // DMA worker.
    std::mutex dma_mutex_;
    std::condition_variable dma_cv_;
    bool dma_start_ = false;
    bool dma_active_ = false;
    bool dma_quit_ = false;
    std::atomic<bool> dma_stop_{false};
    std::atomic<bool> dma_halt_{false};

    std::vector<std::unique_ptr<SlaveImage>> slave_images_;
    std::vector<std::unique_ptr<vme::SlaveWindow>> slave_windows_;
    vme::Subscription grant_sub_;
    vme::Subscription irq_sub_;
    vme::Subscription line_sub_;
    vme::Subscription ack_sub_;
    std::thread dma_worker_;  // last: stopped first
};

}  // namespace tarnwick::sim::universe
