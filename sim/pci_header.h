// A PCI configuration header: the register file with its writable and
// write-one-to-clear bits, and the BARs with sizing by writing all ones.
// PciDevice (type 0) and PciBridge (type 1) build on it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/interrupt_lines.h"
#include "sim/pci_function.h"

namespace tarnwick::sim {

// Standard offsets and command bits.
namespace pci {
inline constexpr unsigned kVendorId = 0x00;
inline constexpr unsigned kDeviceId = 0x02;
inline constexpr unsigned kCommand = 0x04;
inline constexpr unsigned kStatus = 0x06;
inline constexpr unsigned kRevision = 0x08;
inline constexpr unsigned kClassCode = 0x09;  // 3 bytes: interface, sub class, base class
inline constexpr unsigned kCacheLineSize = 0x0C;
inline constexpr unsigned kLatencyTimer = 0x0D;
inline constexpr unsigned kHeaderType = 0x0E;
inline constexpr unsigned kBar0 = 0x10;
inline constexpr unsigned kSubsystemVendorId = 0x2C;
inline constexpr unsigned kSubsystemId = 0x2E;
inline constexpr unsigned kInterruptLine = 0x3C;
inline constexpr unsigned kInterruptPin = 0x3D;
inline constexpr unsigned kMinGnt = 0x3E;
inline constexpr unsigned kMaxLat = 0x3F;

inline constexpr uint16_t kCommandIo = 0x0001;
inline constexpr uint16_t kCommandMemory = 0x0002;
inline constexpr uint16_t kCommandBusMaster = 0x0004;

// Status bits that latch and are cleared by writing one.
inline constexpr uint16_t kStatusDetectedParity = 0x8000;
inline constexpr uint16_t kStatusSignalledSerr = 0x4000;
inline constexpr uint16_t kStatusReceivedMasterAbort = 0x2000;
inline constexpr uint16_t kStatusReceivedTargetAbort = 0x1000;
inline constexpr uint16_t kStatusSignalledTargetAbort = 0x0800;
inline constexpr uint16_t kStatusMasterDataParity = 0x0100;
inline constexpr uint16_t kStatusLatched = 0xF900;
}  // namespace pci

struct BarSpec {
    enum class Kind { none, memory32, memory64, io } kind = Kind::none;
    uint64_t size = 0;  // a power of two: at least 16 for memory, 4 for I/O
    bool prefetchable = false;
};

struct PciIdentity {
    uint16_t vendor = 0xFFFF;
    uint16_t device = 0xFFFF;
    uint8_t revision = 0;
    uint32_t class_code = 0;  // base class << 16 | sub class << 8 | interface
    uint16_t subsystem_vendor = 0;
    uint16_t subsystem = 0;
    uint8_t interrupt_pin = 0;  // 0 none, 1..4 INTA..INTD
    uint8_t min_gnt = 0;
    uint8_t max_lat = 0;
    uint16_t status = 0x0200;  // read-only status bits (medium DEVSEL by default)
    uint16_t command_writable = 0x07FF;
    bool multi_function = false;  // header type bit 7: functions 1..7 exist
};

class PciHeader : public PciFunction {
public:
    uint32_t config_read(unsigned offset, unsigned size) override;
    void config_write(unsigned offset, unsigned size, uint32_t value) override;

    uint16_t command() const;
    // Latches status bits (e.g. a received master abort); software clears
    // them by writing ones.
    void set_status(uint16_t bits);
    // Address a BAR currently holds (memory: 64-bit for memory64).
    uint64_t bar_address(unsigned bar) const;

    // The interrupt line the function's pin is wired to (the machine does
    // this when it attaches the function, and writes the line number into
    // the interrupt line register as firmware would).
    void attach_interrupt(InterruptPin pin);
    // Drives the function's interrupt pin; the command register's interrupt
    // disable bit (10) keeps it from reaching the line.
    void set_interrupt(bool asserted);
    bool interrupt_requested() const;
    const BarSpec& bar_spec(unsigned bar) const { return bars_.at(bar); }
    unsigned bar_count() const { return bar_slots_; }

protected:
    // bar_slots: 6 for type 0, 2 for type 1.
    PciHeader(const PciIdentity& id, uint8_t header_type, unsigned bar_slots);

    // Registers beyond the standard header (type 0: 40h..FFh), dword
    // aligned; `mask` has ones in the bytes written.  Default: read 0, ignore.
    virtual uint32_t extra_config_read(unsigned dword_offset);
    virtual void extra_config_write(unsigned dword_offset, uint32_t value, uint32_t mask);
    // First offset handled by extra_config_read/write.
    virtual unsigned extra_config_start() const { return 0x40; }
    // Called (without the header lock) after a write changed the command
    // register or a BAR.
    virtual void header_changed() { decode_changed(); }

    // Sets up a BAR slot (type 0: 0..5; a memory64 BAR takes two slots).
    void define_bar(unsigned bar, BarSpec bar_def);

    // Raw register file access for subclasses, under the header lock.
    uint32_t raw_read32(unsigned dword_offset) const;
    void raw_write(unsigned offset, unsigned size, uint32_t value, uint32_t writable, uint32_t w1c);
    void set_writable(unsigned offset, unsigned size, uint32_t writable_bits);
    void set_write_one_to_clear(unsigned offset, unsigned size, uint32_t bits);

    mutable std::recursive_mutex mutex_;

private:
    uint32_t read_dword_locked(unsigned dword_offset);
    void write_bar_locked(unsigned slot, uint32_t value, uint32_t mask);

    void update_interrupt_locked();

    InterruptPin pin_;
    bool interrupt_requested_ = false;
    bool interrupt_driven_ = false;
    std::array<uint8_t, 256> regs_{};
    std::array<uint8_t, 256> writable_{};
    std::array<uint8_t, 256> w1c_{};
    std::array<BarSpec, 6> bars_{};
    std::array<bool, 6> high_half_{};  // slot holds the upper half of a memory64 BAR
    unsigned bar_slots_;
};

// A type 0 function with BARs whose accesses go to bar_read/bar_write.
class PciDevice : public PciHeader {
public:
    PciDevice(const PciIdentity& id, std::array<BarSpec, 6> bars = {});

    std::vector<PciDecode> decodes() override;

protected:
    // An access inside BAR `bar` at `offset` from its base.
    virtual uint64_t bar_read(unsigned bar, uint64_t offset, unsigned size);
    virtual void bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value);

private:
    class BarTarget final : public MmioTarget {
    public:
        BarTarget(PciDevice& dev, unsigned bar) : dev_(dev), bar_(bar) {}
        uint64_t mmio_read(uint64_t offset, unsigned size) override { return dev_.bar_read(bar_, offset, size); }
        void mmio_write(uint64_t offset, unsigned size, uint64_t value) override {
            dev_.bar_write(bar_, offset, size, value);
        }

    private:
        PciDevice& dev_;
        unsigned bar_;
    };
    std::array<BarTarget, 6> targets_;
};

}  // namespace tarnwick::sim
