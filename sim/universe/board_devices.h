// The hardware around the bridge chip on the processor boards: front panel
// lamp and switch ports, reset and byte-swap ports, the swap registers and
// the extra PCI functions (a companion bridge, an Ethernet controller with a
// writable address PROM, chipset functions with writable registers).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/interrupt_lines.h"
#include "sim/mmio.h"
#include "sim/pci_header.h"
#include "sim/universe/universe_chip.h"

namespace tarnwick::sim::universe {

// Ports 218h..219h of the Xycom boards.  218h: bit 4 the panel switch is
// pressed (read only), bit 5 the switch interrupt is enabled.  219h: bit 0
// the FAIL lamp (0 lights it), bit 1 the PASS lamp (1 lights it).  A press
// with the interrupt enabled pulses the switch's (latched) line.
class XycomPanel final : public MmioTarget {
public:
    static constexpr uint32_t kBase = 0x218;
    explicit XycomPanel(InterruptPin line) : line_(line) {}
    uint64_t mmio_read(uint64_t offset, unsigned size) override;
    void mmio_write(uint64_t offset, unsigned size, uint64_t value) override;

    void press(bool down);
    bool fail_lamp_lit() const;
    bool pass_lamp_lit() const;
    bool switch_interrupt_enabled() const;

private:
    mutable std::mutex mutex_;
    InterruptPin line_;
    bool pressed_ = false;
    uint8_t control_ = 0;  // 218h bit 5
    uint8_t lamps_ = 0;    // 219h: FAIL lit, PASS dark at power-up
};

// Byte ports that keep what is written, with a hook for boards whose port
// bits drive hardware (swap modes, lamps).
class BoardPorts : public MmioTarget {
public:
    BoardPorts(unsigned count, std::span<const uint8_t> power_up);
    uint64_t mmio_read(uint64_t offset, unsigned size) override;
    void mmio_write(uint64_t offset, unsigned size, uint64_t value) override;
    uint8_t port(unsigned index) const;

protected:
    virtual void written(unsigned index, uint8_t value) {
        (void)index;
        (void)value;
    }

private:
    mutable std::mutex mutex_;
    std::array<uint8_t, 8> bytes_{};
    unsigned count_;
};

// Ports 2A0h.. of the LDG (4 ports) and SBS (5 ports) boards: 2A0h bit 0
// local reset by VME SYSRESET, bit 4 the panel reset drives SYSRESET; 2A2h
// bit 7 the FAIL lamp; on the SBS board 2A4h bits 3..2 (master) and 1..0
// (slave) select the swap mode: 1 none, 0 32-bit, 2 16-bit.
class LdgPorts final : public BoardPorts {
public:
    static constexpr uint32_t kBase = 0x2A0;
    LdgPorts(UniverseChip& chip, bool with_swap);
    bool fail_lamp_bit() const { return (port(2) & 0x80) != 0; }

protected:
    void written(unsigned index, uint8_t value) override;

private:
    UniverseChip& chip_;
    bool with_swap_;
};

// Ports 210h..217h of the Concurrent board: 210h bit 3 swaps master data,
// bit 4 slave data.
class ConcurrentPorts final : public BoardPorts {
public:
    static constexpr uint32_t kBase = 0x210;
    explicit ConcurrentPorts(UniverseChip& chip);

protected:
    void written(unsigned index, uint8_t value) override;

private:
    UniverseChip& chip_;
};

// The VMIC swap registers: a 16-bit register whose bit 0 swaps master data
// and bit 1 slave data, in a small block of plain registers.
class VmicSwapRegisters final : public MmioTarget {
public:
    static constexpr uint64_t kSize = 16;
    explicit VmicSwapRegisters(UniverseChip& chip) : chip_(chip) {}
    uint64_t mmio_read(uint64_t offset, unsigned size) override;
    void mmio_write(uint64_t offset, unsigned size, uint64_t value) override;
    uint8_t byte(unsigned index) const;

private:
    mutable std::mutex mutex_;
    UniverseChip& chip_;
    std::array<uint8_t, kSize> bytes_{};
};

// A PCI function with storage BARs and writable device-specific registers
// (40h..FFh): chipset functions whose registers firmware and drivers set.
class RegisterFunction : public PciDevice {
public:
    RegisterFunction(const PciIdentity& id, std::array<BarSpec, 6> bars = {});
    uint8_t extra_byte(unsigned offset) const;

protected:
    uint64_t bar_read(unsigned bar, uint64_t offset, unsigned size) override;
    void bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) override;
    uint32_t extra_config_read(unsigned dword_offset) override;
    void extra_config_write(unsigned dword_offset, uint32_t value, uint32_t mask) override;

    std::array<std::vector<uint8_t>, 6> bar_bytes_;

private:
    std::array<uint32_t, 48> extra_{};
};

// The VMIC companion bridge (114Ah:0001h) of the VMIVME-7587: configuration
// word 10h is its auxiliary function block (BAR0), 18h its system base
// registers (BAR2) whose first word's bit 0 swaps master and bit 1 slave
// data, and 30h names the mailbox block's address.
class VmicBridge final : public RegisterFunction {
public:
    static constexpr uint16_t kVendor = 0x114A;
    VmicBridge(UniverseChip& chip, uint32_t mailbox_address);
    uint32_t config_read(unsigned offset, unsigned size) override;
    uint32_t system_base_word() const;

protected:
    void bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) override;

private:
    UniverseChip& chip_;
    uint32_t mailbox_;
};

// A VMIC function whose BAR0 holds the swap registers (VMIVME-7750).
class VmicSwapFunction final : public PciDevice {
public:
    explicit VmicSwapFunction(UniverseChip& chip);
    VmicSwapRegisters& registers() { return regs_; }

protected:
    uint64_t bar_read(unsigned, uint64_t offset, unsigned size) override { return regs_.mmio_read(offset, size); }
    void bar_write(unsigned, uint64_t offset, unsigned size, uint64_t value) override {
        regs_.mmio_write(offset, size, value);
    }

private:
    VmicSwapRegisters regs_;
};

// The Ethernet controller (1022h:2000h) as far as its address PROM goes:
// I/O BAR with the 16-byte PROM at 0..Fh, register address port at 12h and
// bus configuration data port at 16h.  PROM writes take effect while bus
// configuration register 2 has bit 8 set.
class EthernetController final : public PciDevice {
public:
    static constexpr uint16_t kVendor = 0x1022;
    static constexpr uint16_t kDevice = 0x2000;
    EthernetController();
    std::array<uint8_t, 16> address_prom() const;
    uint16_t bus_config(unsigned index) const;

protected:
    uint64_t bar_read(unsigned bar, uint64_t offset, unsigned size) override;
    void bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) override;

private:
    mutable std::mutex mutex_;
    std::array<uint8_t, 16> prom_{};
    std::array<uint16_t, 32> bcr_{};
    uint16_t rap_ = 0;
};

}  // namespace tarnwick::sim::universe
