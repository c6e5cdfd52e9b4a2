// Board personalities: for every processor board row with the bridge chip,
// the chip (its revision and wiring) and the hardware around it that the
// board's bring-up touches.  add_board() puts one into a machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/machine.h"
#include "sim/pci_bridge.h"
#include "sim/universe/board_devices.h"
#include "sim/universe/universe_chip.h"
#include "sim/vme/backplane.h"

namespace tarnwick::sim::universe {

// Hardware a board has beside the chip.
enum BoardFeature : unsigned {
    kXycomPanel = 1u << 0,        // ports 218h..219h, panel switch on line 10
    kLdgPorts = 1u << 1,          // ports 2A0h..2A3h
    kSbsPorts = 1u << 2,          // ports 2A0h..2A4h with the swap port, chipset functions 0:2 and 0:4
    kV5Bios = 1u << 3,            // BIOS signature 3556h at F0000h
    kConcurrentPorts = 1u << 4,   // ports 210h..217h
    kVmicBridge = 1u << 5,        // VMIC companion bridge (114Ah:0001h)
    kVmicSwapFixed = 1u << 6,     // VMIC swap registers at D800Eh
    kVmicSwapFunction = 1u << 7,  // VMIC function with the swap registers at its BAR0
    kEthernet = 1u << 8,          // Ethernet controller at 0:5
    kBehindBridge = 1u << 9,      // the chip sits behind a PCI-to-PCI bridge at 0:30
    kSmallMemory = 1u << 10,      // 64 MB of RAM (the board's fixed VME map starts at 64 MB)
};

struct BoardRow {
    std::string_view row;  // the CPU_Model name
    int board;             // board code 1..23
    uint8_t revision;      // chip revision fitted
    unsigned features;
    std::optional<unsigned> irq;  // interrupt line the chip's pin is wired to, when fixed
    bool registers_in_io = false;
};

// The 23 rows, in board code order.
std::span<const BoardRow> board_rows();
// Case-insensitive; null when the row has no bridge chip of this kind.
const BoardRow* find_board_row(std::string_view row);

struct BoardOptions {
    std::optional<uint8_t> revision;  // another chip than the row's usual one
    bool system_controller = true;
    int vme_slot = 1;  // place on the acknowledge daisy chain
};

// Where the pieces of a board sit.
inline constexpr uint32_t kChipSlot = 12;    // on bus 0, or on bus 1 behind the bridge
inline constexpr uint32_t kBridgeSlot = 30;  // the PCI-to-PCI bridge (1011h:0021h)
inline constexpr uint32_t kEthernetSlot = 5;
inline constexpr uint32_t kVmicSlot = 13;
inline constexpr uint64_t kVmicSwapAddress = 0xD800E;
inline constexpr uint64_t kVmicMailboxAddress = 0xD4000;
inline constexpr unsigned kPanelSwitchLine = 10;

// A board in a machine: owns the chip and its extras (null where the board
// has none) and keeps the backplane alive as long as they use it.
class Board final : public Device, public InjectableFaults {
public:
    Board(std::shared_ptr<vme::Backplane> bus, const BoardRow& row, const BoardOptions& options, Machine& machine);
    ~Board() override;

    // pci-parity and pci-serr: the bridge latches a PCI parity error it
    // detected, or the system error it signalled.
    std::vector<Fault> faults() const override;
    bool inject(std::string_view name) override;

    const BoardRow& row() const { return row_; }
    UniverseChip& chip() { return *chip_; }
    XycomPanel* panel() { return panel_.get(); }
    LdgPorts* ldg_ports() { return ldg_.get(); }
    ConcurrentPorts* concurrent_ports() { return concurrent_.get(); }
    VmicBridge* vmic_bridge() { return vmic_bridge_.get(); }
    VmicSwapRegisters* swap_registers();
    EthernetController* ethernet() { return ethernet_.get(); }
    PciBridge* pci_bridge() { return bridge_.get(); }
    RegisterFunction* chipset(unsigned device);  // 2 or 4 on the SBS board

private:
    std::shared_ptr<vme::Backplane> bus_;  // first: destroyed last
    const BoardRow& row_;
    std::unique_ptr<PciBridge> bridge_;
    std::unique_ptr<UniverseChip> chip_;
    std::unique_ptr<XycomPanel> panel_;
    std::unique_ptr<LdgPorts> ldg_;
    std::unique_ptr<ConcurrentPorts> concurrent_;
    std::unique_ptr<VmicBridge> vmic_bridge_;
    std::unique_ptr<VmicSwapRegisters> fixed_swap_;
    std::unique_ptr<VmicSwapFunction> swap_function_;
    std::unique_ptr<StorageBlock> mailbox_;
    std::unique_ptr<EthernetController> ethernet_;
    std::unique_ptr<RegisterFunction> chipset2_;
    std::unique_ptr<RegisterFunction> chipset4_;
};

// Adds a board (named `name`) to a machine under construction.
Board& add_board(Machine& machine, std::string name, std::shared_ptr<vme::Backplane> bus, const BoardRow& row,
                 const BoardOptions& options = {});

}  // namespace tarnwick::sim::universe
