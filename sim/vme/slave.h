// What a slave on the backplane implements, and the window through which
// it decodes addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/vme/address_modifier.h"
#include "sim/vme/types.h"

namespace tarnwick::sim::vme {

// One access as the slave sees it.  Data spans hold the bytes in VME
// address order (the byte at `address` first), so a slave that keeps
// memory as bytes copies them straight.
struct SlaveAccess {
    uint8_t am = 0;
    AmInfo info{};
    Space space = Space::A32;        // the decoding space (2eVME: the extended code's)
    uint64_t address = 0;            // VME address of the first byte
    uint64_t offset = 0;             // address - window base + the window's slave offset
    Width width = Width::D32;        // data width of each beat
    bool unaligned = false;          // a two- or three-byte transfer on D32 lanes
    bool block = false;              // part of a block transfer (BLT, MBLT, 2eVME)
    bool read_modify_write = false;  // the read or the write of one indivisible pair
    uint32_t master = 0;             // id of the master running the cycle
};

struct SlaveReply {
    enum class Kind : uint8_t {
        Ack,         // data transferred
        BusError,    // the slave drives BERR at once
        NoResponse,  // the slave ignores the cycle: the bus timer ends it
    };
    Kind kind = Kind::Ack;
    Nanoseconds latency{0};  // time the slave took for the whole access

    static SlaveReply ack(Nanoseconds latency = Nanoseconds{0}) { return {Kind::Ack, latency}; }
    static SlaveReply bus_error(Nanoseconds latency = Nanoseconds{0}) { return {Kind::BusError, latency}; }
    static SlaveReply no_response() { return {Kind::NoResponse, Nanoseconds{0}}; }
};

// Slaves are called with the backplane's lock held: every cycle is atomic
// against every other.  A slave may change windows, drive lines and raise
// or withdraw interrupts from inside a call; it must not run cycles of its
// own (they end in a bus error, as a real loop back onto a busy bus would)
// and must not move the clock.
class Slave {
public:
    virtual ~Slave() = default;
    // A block access may cover many beats; out.size() is a whole number of
    // beats and never crosses the window's end.
    virtual SlaveReply read(const SlaveAccess& access, std::span<std::byte> out) = 0;
    virtual SlaveReply write(const SlaveAccess& access, std::span<const std::byte> in) = 0;
    // An address-only cycle (ADOH or a lock command) decoded by this slave.
    virtual SlaveReply address_only(const SlaveAccess& access) {
        (void)access;
        return SlaveReply::ack();
    }
    // A run of single cycles of `first.width` at consecutive addresses from
    // `first` (each cycle's address and offset one width further), answered
    // in one go by a slave that would acknowledge every cycle of it alike
    // (plain memory).  Returns false, touching nothing, when it would not:
    // the backplane then runs the cycles one by one.  Otherwise every byte
    // moved as read() or write() would have moved it and `reply` is an Ack
    // whose latency is the sum of the cycles'.
    virtual bool read_run(const SlaveAccess& first, std::span<std::byte> out, SlaveReply& reply) {
        (void)first;
        (void)out;
        (void)reply;
        return false;
    }
    virtual bool write_run(const SlaveAccess& first, std::span<const std::byte> in, SlaveReply& reply) {
        (void)first;
        (void)in;
        (void)reply;
        return false;
    }
};

// One of an owner's slave images on the bus (a bridge chip's inbound
// windows): its accesses go to the owner's slave_read and slave_write with
// the image's index.  The owner befriends it when those are private.
template <class Owner>
class ImageSlave final : public Slave {
public:
    ImageSlave(Owner& owner, unsigned index) : owner_(owner), index_(index) {}
    SlaveReply read(const SlaveAccess& access, std::span<std::byte> out) override {
        return owner_.slave_read(index_, access, out);
    }
    SlaveReply write(const SlaveAccess& access, std::span<const std::byte> in) override {
        return owner_.slave_write(index_, access, in);
    }

private:
    Owner& owner_;
    unsigned index_;
};

// Where a window sits: addresses base .. base + size - 1 of a space, for
// the address modifier codes in `ams`.  For Space::User the codes must be
// user-defined ones; for 2eVME cycles the window's space is the extended
// code's space and `ams` must hold 20h/21h.
struct WindowPlacement {
    Space space = Space::A32;
    AmSet ams;
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t slave_offset = 0;  // added to (address - base) in SlaveAccess::offset
};

enum class MapError : uint8_t {
    None,
    Empty,       // size 0 or no codes
    OutOfSpace,  // reaches past the end of the space
    Overlap,     // another window answers some of the same addresses and codes
    BadCodes,    // a code in `ams` belongs to another space
    Detached,    // the handle no longer belongs to a backplane
};

}  // namespace tarnwick::sim::vme
