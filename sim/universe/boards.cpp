#include "sim/universe/boards.h"

#include <array>
#include <cctype>

#include "sim/pci_bridge.h"

namespace tarnwick::sim::universe {

namespace {

// The position follows the board code without gaps, so a new row belongs at the end. Fields left
// out take their defaults; CDCCHP5 is the one row that puts the chip's registers in I/O space.
constexpr std::array<BoardRow, 23> kRows = {{
    {"XVME655", 1, 1, kXycomPanel, std::nullopt},
    {"GMSV254", 2, 1, 0, std::nullopt},
    {"VMIVME7587", 3, 1, kVmicBridge, std::nullopt},
    {"DYNDPC1", 4, 1, 0, std::nullopt},
    {"XVME654", 5, 1, kXycomPanel | kSmallMemory, std::nullopt},
    {"SOL", 6, 1, 0, std::nullopt},
    {"CDCCHP5", 7, 0, kEthernet, 9u, true},
    {"LDGV5A", 8, 1, kLdgPorts, 5u},
    {"ORVP5", 9, 1, 0, std::nullopt},
    {"DYNDRC1", 10, 1, 0, std::nullopt},
    {"CDCNAP5", 11, 1, kEthernet, std::nullopt},
    {"SBSV5B", 12, 1, kSbsPorts | kV5Bios, std::nullopt},
    {"XVME653", 13, 1, kXycomPanel, std::nullopt},
    {"XVME653U1", 14, 1, kXycomPanel, std::nullopt},
    {"ESI640", 15, 1, 0, std::nullopt},
    {"ELTA586", 16, 1, 0, std::nullopt},
    {"ORVP7", 17, 1, 0, std::nullopt},
    {"MXPX2", 18, 1, 0, std::nullopt},
    {"CTVPPSE", 19, 1, kConcurrentPorts, std::nullopt},
    {"THLSPNTX3", 20, 1, 0, std::nullopt},
    {"VMIVME7740", 21, 1, kVmicSwapFixed, std::nullopt},
    {"VMIVME7750", 22, 2, kVmicSwapFunction | kBehindBridge, std::nullopt},
    {"ESI660", 23, 2, 0, std::nullopt},
}};

// Comparing lengths first keeps XVME653 from matching XVME653U1. The casts to unsigned char are
// required because toupper() is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

PciIdentity bridge_identity() {
    PciIdentity id;
    id.vendor = 0x1011;
    id.device = 0x0021;
    id.class_code = 0x060400;
    return id;
}

PciIdentity chipset_identity(uint16_t device, uint32_t class_code) {
    PciIdentity id;
    id.vendor = 0x7A57;  // the simulator's own vendor number
    id.device = device;
    id.class_code = class_code;
    return id;
}

}  // namespace

std::span<const BoardRow> board_rows() { return kRows; }

const BoardRow* find_board_row(std::string_view row) {
    for (const BoardRow& r : kRows)
        if (same_name(r.row, row)) return &r;
    return nullptr;
}

// The row is kept by reference and must outlive the board, as the entries of the static table do.
Board::Board(std::shared_ptr<vme::Backplane> bus, const BoardRow& row, const BoardOptions& options, Machine& m)
    : bus_(std::move(bus)), row_(row) {
    ChipOptions chip;
    chip.name = std::string(row.row);
    // A revision given in the options replaces the one in the table; without it an XVME655 gets
    // revision 1.
    chip.revision = options.revision.value_or(row.revision);
    chip.system_controller = options.system_controller;
    chip.registers_in_io = row.registers_in_io;
    chip.slot = options.vme_slot;
    chip_ = std::make_unique<UniverseChip>(m.address_map(), *bus_, chip);

    const std::string name(row.row);
    uint32_t segment = 0;
    // The PCI-to-PCI bridge is registered before the chip that sits on the bus behind it. Only the
    // chip moves to bus 1; the other functions stay on bus 0.
    if (row.features & kBehindBridge) {
        bridge_ = std::make_unique<PciBridge>(bridge_identity());
        m.add_pci_bridge(name + " bridge", 0, kBridgeSlot, 0, *bridge_, 1, 1);
        segment = 1;
    }
    m.add_pci_function(name + " bridge chip", segment, kChipSlot, 0, *chip_, row.irq);

    if (row.features & kXycomPanel) {
        panel_ = std::make_unique<XycomPanel>(m.interrupt_pin(kPanelSwitchLine));
        m.add_port_range(hal::AddressRange{XycomPanel::kBase, 2}, *panel_);
    }
    if (row.features & (kLdgPorts | kSbsPorts)) {
        const bool sbs = (row.features & kSbsPorts) != 0;
        ldg_ = std::make_unique<LdgPorts>(*chip_, sbs);
        // The range length must match the port count that LdgPorts picks from the same flag, 5
        // with the swap port and 4 without.
        m.add_port_range(hal::AddressRange{LdgPorts::kBase, sbs ? 5u : 4u}, *ldg_);
    }
    if (row.features & kSbsPorts) {
        chipset2_ = std::make_unique<RegisterFunction>(chipset_identity(0x0102, 0x060100));
        chipset4_ = std::make_unique<RegisterFunction>(chipset_identity(0x0104, 0x0C0300));
        m.add_pci_function(name + " ISA bridge", 0, 2, 0, *chipset2_);
        m.add_pci_function(name + " chipset function", 0, 4, 0, *chipset4_);
    }
    if (row.features & kConcurrentPorts) {
        concurrent_ = std::make_unique<ConcurrentPorts>(*chip_);
        m.add_port_range(hal::AddressRange{ConcurrentPorts::kBase, 8}, *concurrent_);
    }
    if (row.features & kVmicBridge) {
        // The address handed to the bridge, which reports it at configuration offset 30h, has to
        // be the one the mailbox is mapped at below, or a driver following that word would miss
        // the block.
        vmic_bridge_ = std::make_unique<VmicBridge>(*chip_, static_cast<uint32_t>(kVmicMailboxAddress));
        mailbox_ = std::make_unique<StorageBlock>(16);
        m.add_pci_function(name + " VMIC bridge", 0, kVmicSlot, 0, *vmic_bridge_);
        m.add_memory_range(hal::AddressRange{kVmicMailboxAddress, 16}, *mailbox_);
    }
    if (row.features & kVmicSwapFixed) {
        fixed_swap_ = std::make_unique<VmicSwapRegisters>(*chip_);
        m.add_memory_range(hal::AddressRange{kVmicSwapAddress, VmicSwapRegisters::kSize}, *fixed_swap_);
    }
    if (row.features & kVmicSwapFunction) {
        swap_function_ = std::make_unique<VmicSwapFunction>(*chip_);
        // Uses the same slot as the VMIC companion bridge, so a row must not set both feature
        // bits. No row in the table does.
        m.add_pci_function(name + " VMIC swap", 0, kVmicSlot, 0, *swap_function_);
    }
    if (row.features & kEthernet) {
        ethernet_ = std::make_unique<EthernetController>();
        m.add_pci_function(name + " Ethernet", 0, kEthernetSlot, 0, *ethernet_);
    }
}

Board::~Board() = default;

std::vector<InjectableFaults::Fault> Board::faults() const {
    return {{"pci-parity", "the bridge detects a parity error on PCI (its status latches it)"},
            {"pci-serr", "the bridge signals a system error on PCI"}};
}

bool Board::inject(std::string_view name) {
    if (name == "pci-parity")
        chip_->set_status(pci::kStatusDetectedParity);
    else if (name == "pci-serr")
        chip_->set_status(pci::kStatusSignalledSerr);
    else
        return false;
    return true;
}

// Gives callers one way to reach the swap registers, whether they are mapped at a fixed address or
// sit behind a BAR; null if the board has neither.
VmicSwapRegisters* Board::swap_registers() {
    if (fixed_swap_) return fixed_swap_.get();
    return swap_function_ ? &swap_function_->registers() : nullptr;
}

RegisterFunction* Board::chipset(unsigned device) {
    if (device == 2) return chipset2_.get();
    if (device == 4) return chipset4_.get();
    return nullptr;
}

Board& add_board(Machine& machine, std::string name, std::shared_ptr<vme::Backplane> bus, const BoardRow& row,
                 const BoardOptions& options) {
    // The Board is constructed, and so registers all its pieces with the machine, before
    // add_device() is called to take ownership of it.
    return machine.add_device(std::move(name), std::make_unique<Board>(std::move(bus), row, options, machine));
}

}  // namespace tarnwick::sim::universe
