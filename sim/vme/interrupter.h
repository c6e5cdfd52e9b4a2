// Interrupters on the backplane and drivers of SYSFAIL and ACFAIL.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/vme/backplane.h"

namespace tarnwick::sim::vme {

struct InterrupterOptions {
    std::string name = "interrupter";
    // Position on the acknowledge daisy chain: a lower slot is nearer the
    // system controller and answers first.
    int slot = 2;
    Width width = Width::D8;  // width of its status/ID: D8, D16 or D32
    InterruptRelease release = InterruptRelease::OnAcknowledge;
};

// One interrupter module; it may request several levels at once, each with
// its own status/ID.
class Interrupter {
public:
    Interrupter(Backplane& bus, InterrupterOptions options);
    ~Interrupter();
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    uint32_t id() const { return id_; }
    // Asserts IRQ<level> (1..7).  False when the level is out of range or the
    // status/ID does not fit the interrupter's width.
    bool request(int level, uint32_t status_id);
    // Releases the request of one level, or of every level (level 0): what a
    // release-on-register-access interrupter does when its register is
    // touched.
    void withdraw(int level = 0);
    bool pending(int level) const;
    // For release on register access: any successful cycle of any master
    // that touches these bytes withdraws every request of this interrupter.
    void set_release_register(Space space, uint64_t address, uint64_t size);
    // Runs after an acknowledge cycle took this interrupter's status/ID.
    Subscription on_acknowledged(std::function<void(int level, uint32_t status_id)> fn);

private:
    Backplane& bus_;
    uint32_t id_;
};

// One board's driver of an open-collector line: the line is asserted while
// any driver asserts it.
class LineDriver {
public:
    LineDriver(Backplane& bus, Line line);
    ~LineDriver();
    LineDriver(const LineDriver&) = delete;
    LineDriver& operator=(const LineDriver&) = delete;

    void set(bool asserted);
    bool asserted() const;

private:
    Backplane& bus_;
    uint32_t id_;
};

}  // namespace tarnwick::sim::vme
