#include "driver/backends/bit3/field_table.h"

#include "platform/hal/hal.h"

namespace tarnwick::backends::bit3 {
namespace {

class AdapterRegisters final : public RegisterHardware {
public:
    AdapterRegisters(hal::Hal& hal, std::uint32_t bus, std::uint32_t device, std::uint32_t port)
        : hal_(hal), bus_(bus), slot_{device, 0}, port_(port) {
        for (const IoRegister& r : bit3_io_registers()) bytes_[r.offset] = r.bytes;
    }
    std::uint32_t read_register(std::uint32_t offset) override {
        if (offset < kIoRegisterBase) return hal_.read_pci_config32(bus_, slot_, offset).value_or(0xFFFFFFFFu);
        const std::uint32_t at = (offset - kIoRegisterBase) / 4;
        switch (width(at)) {
            case 1: return hal_.read_port_uchar(port_ + at);
            case 2: return hal_.read_port_ushort(port_ + at);
            default: return hal_.read_port_ulong(port_ + at);
        }
    }
    void write_register(std::uint32_t offset, std::uint32_t value) override {
        if (offset < kIoRegisterBase) {
            hal_.write_pci_config32(bus_, slot_, offset, value);
            return;
        }
        const std::uint32_t at = (offset - kIoRegisterBase) / 4;
        switch (width(at)) {
            case 1: hal_.write_port_uchar(port_ + at, static_cast<std::uint8_t>(value)); break;
            case 2: hal_.write_port_ushort(port_ + at, static_cast<std::uint16_t>(value)); break;
            default: hal_.write_port_ulong(port_ + at, value); break;
        }
    }

private:
    unsigned width(std::uint32_t at) const { return at < bytes_.size() && bytes_[at] ? bytes_[at] : 1; }

    hal::Hal& hal_;
    std::uint32_t bus_;
    hal::PciSlotNumber slot_;
    std::uint32_t port_;
    std::array<std::uint8_t, 32> bytes_{};
};

}  // namespace

const FieldTable& bit3_field_table() {
    static const FieldTable table(bit3_field_defs());
    return table;
}

std::shared_ptr<RegisterHardware> adapter_registers(hal::Hal& hal, std::uint32_t pci_bus, std::uint32_t pci_device,
                                                    std::uint32_t io_port) {
    return std::make_shared<AdapterRegisters>(hal, pci_bus, pci_device, io_port);
}

}  // namespace tarnwick::backends::bit3
