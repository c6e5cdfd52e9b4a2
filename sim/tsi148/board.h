// The board personality of the CPU model row with this bridge chip: the
// chip on the board's PCI bus, wired to the board's interrupt routing, in a
// VME slot.  add_board() puts one into a machine.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/machine.h"
#include "sim/tsi148/tsi148_chip.h"
#include "sim/vme/backplane.h"

namespace tarnwick::sim::tsi148 {

// The CPU_Model row of the board.
inline constexpr std::string_view kRow = "RADSTONESE1";

struct BoardOptions {
    std::optional<uint8_t> revision;  // another chip than the board's usual one (revision 1)
    bool system_controller = true;
    int vme_slot = 1;  // geographic address and place on the acknowledge daisy chain
};

// Where the chip sits: bus 0, device 12; its INTA reaches the board's PCI
// interrupt routing.
inline constexpr uint32_t kChipSlot = 12;

// A board in a machine: owns the chip and keeps the backplane alive as long
// as it uses it.
class Board final : public Device {
public:
    Board(std::shared_ptr<vme::Backplane> bus, const BoardOptions& options, Machine& machine);
    ~Board() override;
    Tsi148Chip& chip() { return *chip_; }

private:
    std::shared_ptr<vme::Backplane> bus_;  // first: destroyed last
    std::unique_ptr<Tsi148Chip> chip_;
};

Board& add_board(Machine& machine, std::string name, std::shared_ptr<vme::Backplane> bus,
                 const BoardOptions& options = {});

}  // namespace tarnwick::sim::tsi148
