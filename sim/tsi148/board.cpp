#include "sim/tsi148/board.h"

namespace tarnwick::sim::tsi148 {

Board::Board(std::shared_ptr<vme::Backplane> bus, const BoardOptions& options, Machine& m) : bus_(std::move(bus)) {
    ChipOptions chip;
    chip.name = std::string(kRow);
    chip.revision = options.revision.value_or(1);
    chip.system_controller = options.system_controller;
    chip.slot = options.vme_slot;
    chip.pci_bus = 0;
    chip.pci_device = kChipSlot;
    chip_ = std::make_unique<Tsi148Chip>(m.address_map(), *bus_, chip);
    m.add_pci_function(std::string(kRow) + " bridge chip", 0, kChipSlot, 0, *chip_);
}

Board::~Board() = default;

Board& add_board(Machine& machine, std::string name, std::shared_ptr<vme::Backplane> bus, const BoardOptions& options) {
    return machine.add_device(std::move(name), std::make_unique<Board>(std::move(bus), options, machine));
}

}  // namespace tarnwick::sim::tsi148
