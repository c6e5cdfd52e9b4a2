// A bus master on the backplane: what a bridge chip model, a DMA engine or
// a test drives to run VME cycles and to own or lock the bus.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "sim/vme/backplane.h"

namespace tarnwick::sim::vme {

class Master {
public:
    Master(Backplane& bus, std::string name);
    virtual ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    uint32_t id() const { return id_; }
    Backplane& bus() const { return bus_; }

    // Arbitration settings.  Request level 0..3 (BR0..BR3).  The wait limit
    // bounds how long an operation waits for the bus (machine time) before
    // it ends with Status::NoBus.
    void set_request_level(int level);
    // Slot on the bus grant daisy chain (default 0): among requests on one
    // level the lowest slot is granted first.
    void set_slot(int slot);
    void set_release(BusRelease release);
    void set_wait_limit(Nanoseconds limit);

    // One single cycle.  data.size() chooses the byte lanes: 1 (D8, even or
    // odd address), 2 (D16 at an even address, or the middle two bytes of a
    // longword as an unaligned D32-lane transfer), 3 (unaligned, bytes 0-2 or
    // 1-3 of a longword), 4 (D32, longword aligned), 8 (D64 with an MBLT
    // code: a one-beat block).  Bytes are in VME address order.
    Result read(uint8_t am, uint64_t address, std::span<std::byte> data) {
        return bus_.single(id_, Direction::Read, am, address, data);
    }
    Result write(uint8_t am, uint64_t address, std::span<const std::byte> data) {
        // The backplane hands a write's bytes to slaves as read-only.
        return bus_.single(id_, Direction::Write, am, address,
                           std::span<std::byte>(const_cast<std::byte*>(data.data()), data.size()));
    }
    // A run of single cycles of `cycle` bytes (1, 2 or 4, aligned) at
    // consecutive addresses: the same as read() or write() called for each
    // cycle in turn, stopping at the first that fails (Result::bytes: the
    // bytes moved before it; a failed read's cycle reads as all ones).
    // While the cycle log is off, nothing else asks for the bus and the
    // slave is plain memory, the run is one bus tenure with one decode and
    // one bulk move, and the clock is not read.
    Result read_run(uint8_t am, uint64_t address, unsigned cycle, std::span<std::byte> data) {
        return bus_.single_run(id_, Direction::Read, am, address, cycle, data);
    }
    Result write_run(uint8_t am, uint64_t address, unsigned cycle, std::span<const std::byte> data) {
        return bus_.single_run(id_, Direction::Write, am, address, cycle,
                               std::span<std::byte>(const_cast<std::byte*>(data.data()), data.size()));
    }
    // Numeric forms: value is big-endian over `size` bytes (Result::value).
    Result read_value(uint8_t am, uint64_t address, unsigned size);
    Result write_value(uint8_t am, uint64_t address, unsigned size, uint64_t value);

    // A block transfer (BLT, MBLT, 2eVME or a user-defined code) in beats of
    // `beat`; re-addressed every 256 bytes (BLT) or 2 KB (MBLT, 2eVME).  One
    // bus tenure for the whole call.  xam_space: the space of a 2eVME
    // transfer (A32 or A64).
    Result read_block(uint8_t am, uint64_t address, Width beat, std::span<std::byte> data,
                      Space xam_space = Space::A32);
    Result write_block(uint8_t am, uint64_t address, Width beat, std::span<const std::byte> data,
                       Space xam_space = Space::A32);

    // Read-modify-write of 1, 2 or 4 aligned bytes, atomic against every
    // other master: modify gets the value read and returns the value to
    // write back (nullopt: nothing written).  It runs with the bus locked
    // and must not use the backplane.  Result::value is the value read.
    using Modify = std::function<std::optional<uint64_t>(uint64_t read)>;
    Result read_modify_write(uint8_t am, uint64_t address, unsigned size, const Modify& modify);
    // Address-only cycle with handshake (also carries the lock codes).
    Result address_only(uint8_t am, uint64_t address);
    // Interrupt acknowledge of a level with a D8, D16 or D32 cycle; the
    // status/ID comes back in Result::value.
    Result acknowledge(int level, Width width);

    // Bus ownership.  lock() waits up to `timeout` (machine time) for the
    // bus and holds it across operations until as many unlock() calls;
    // nests.  request_lock() asks without waiting: true when the bus is held
    // now, otherwise the grant comes later (owns() turns true, on_granted
    // listeners run).
    bool lock(Nanoseconds timeout = kForever);
    void unlock();
    void unlock_all();
    bool request_lock();
    void cancel_request();
    bool owns() const;
    int lock_depth() const;
    Subscription on_granted(std::function<void()> fn);

    // Bus time this master has used (bus timer included).
    Nanoseconds elapsed() const;

protected:
    Backplane& bus_;
    uint32_t id_;
};

}  // namespace tarnwick::sim::vme
