// Everything the Kernel C engine reaches outside itself goes through Host.
//
// The engine is the language; the driver (or kcrun on a development machine)
// implements Host.  Members marked "driver" are implemented when the driver
// hosts the engine; their defaults answer as an unavailable facility does
// (failure values, nothing done), so a host implements only what it offers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/priority.h"
#include "front/errors.h"
#include "front/include_files.h"

namespace tarnwick::kernelc {

// NT status values the built-ins hand back to programs.
inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusNotSupported = 0xC00000BB;
inline constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;

// What Async_Event_Generate answers while its interrupt is on its way, and
// for a generator whose previous interrupt has not finished.
inline constexpr std::int32_t kGenerationIssued = 1;
inline constexpr std::int32_t kGenerationBusy = 2;

// The running program as a debugger sees it from inside the statement hook.
class Inspector {
public:
    virtual ~Inspector() = default;
    // The watch reply for `expression`: the expression is evaluated as one
    // unary expression (names, constants, casts, "*", "&", subscripts,
    // members, calls) where the program stands, and described with its type
    // and value; "<expression> ??" when it cannot be evaluated.  The run's
    // own state is left as it was.
    virtual std::string watch(std::string_view expression) = 0;
    // The names of the files the program text included, in the order of
    // their file indexes (the first is index 1).
    virtual std::vector<std::string> include_files() const = 0;
};

class Host {
public:
    virtual ~Host() = default;

    // ---- state the standard library keeps for the program of this Kernel C
    // file (streams, the console's unget buffer, error variables); it lives
    // and dies with the host.
    class LibraryState {
    public:
        virtual ~LibraryState() = default;
    };
    std::unique_ptr<LibraryState>& library_state() { return library_state_; }
    // The same for the VME built-ins (their bus locks and background flag).
    std::unique_ptr<LibraryState>& vme_state() { return vme_state_; }

    // ---- console (the Kernel C file's standard streams)
    // Writes program output; returns the bytes accepted or -1 when nothing can
    // be delivered.
    virtual int console_write(std::span<const std::uint8_t> bytes) = 0;
    // Next input byte, or -1 at end of input.  Completes a partly filled
    // output read first, so prompts appear before the program waits.
    virtual int console_getc() = 0;
    // fflush(stdout) / fflush(stdin).
    virtual void console_flush_output() {}
    virtual void console_discard_input() {}
    // wait_for_stdin / wait_for_stdout changed the console options (both
    // start at 1).  With input waiting off, console_getc reports the end at
    // once when no input is queued; with output waiting off, console_write
    // refuses what it cannot deliver to a pending read.  driver
    virtual void console_wait_options(int /*wait_input*/, int /*wait_output*/) {}
    // ConBufState: bytes left in the head input write, free bytes of the head
    // pending read (-1 when none), bytes held in the output ring.  driver
    virtual void console_state(int& in_avail, int& out_room, int& ring_bytes) {
        in_avail = -1;
        out_room = -1;
        ring_bytes = 0;
    }

    // ---- run control
    // Called before every statement while hook_active() is true.  Pausing,
    // stepping and breakpoints live behind it; returns true to stop the run
    // (the run then ends with exit value -1).
    virtual bool statement_hook(const Position&) { return false; }
    // A cheap test the interpreter makes before each statement.
    virtual bool hook_active() const { return false; }
    // The running program's inspector while main executes (from just before
    // main is called until the run ends), null otherwise.  Use it only from
    // inside statement_hook.
    virtual void run_inspector(Inspector* /*inspector*/) {}
    // Entry to (true) and return from (false) a call of a program function,
    // reported while hook_active() is true, so that step-over can let the
    // statements of a callee pass.
    virtual void call_boundary(bool /*entering*/) {}

    // ---- messages: status strings of kind -1 (streams 2..4) and 0 (system()).  driver
    virtual void status_message(int /*kind*/, std::string_view /*text*/) {}

    // ---- files, confined to the host's sandbox.  Handles are the host's own
    // small numbers; -1 is failure and *status the NT status.  driver / kcrun
    virtual std::int64_t file_open(std::string_view /*name*/, int /*flags*/, std::uint32_t* status) {
        if (status) *status = 0xC000000F;  // STATUS_NO_SUCH_FILE
        return -1;
    }
    virtual int file_close(std::int64_t /*handle*/) { return -1; }
    virtual std::int64_t file_read(std::int64_t /*handle*/, std::span<std::uint8_t> /*buffer*/) { return -1; }
    virtual std::int64_t file_write(std::int64_t /*handle*/, std::span<const std::uint8_t> /*bytes*/) { return -1; }
    virtual std::int64_t file_seek(std::int64_t /*handle*/, std::int64_t /*offset*/, int /*whence*/) { return -1; }

    // ---- include files: the reader #include uses (none: every include fails
    // with error 67).
    virtual front::IncludeReader* include_reader() { return nullptr; }

    // ---- registry values of the driver's Parameters key.  driver
    virtual bool registry_read_dword(std::string_view /*name*/, std::uint32_t& /*value*/) { return false; }
    virtual bool registry_write_dword(std::string_view /*name*/, std::uint32_t /*value*/) { return false; }

    // ---- processor ports: false when the port is none the program may
    // reach (the run then ends with a numbered error).  width: 1, 2 or 4.  driver
    virtual bool port_read(std::uint32_t /*port*/, int /*width*/, std::uint32_t& value) {
        value = 0xFFFFFFFF;
        return false;
    }
    virtual bool port_write(std::uint32_t /*port*/, int /*width*/, std::uint32_t /*value*/) { return false; }

    // ---- the current CPU model's Vendor_Control.  inout: the value (one
    // little-endian word, two for the system status, the 284-byte model
    // record for the system information), empty for none.  driver
    virtual std::uint32_t Vendor_Control(int /*code*/, std::uint32_t /*argument*/, std::span<std::uint8_t> /*inout*/) {
        return kStatusNotSupported;
    }
    // Copies bridge registers from `offset` of the register block whose base
    // control code `base_code` answers (17, 35); false when the code fails.
    // The program gets copies only, never the block's address.  driver
    virtual bool register_block_read(int /*base_code*/, std::uint32_t /*offset*/, std::span<std::uint8_t> /*out*/) {
        return false;
    }
    // The program now holds (or no longer holds) a VME bus lock, which the
    // program thread gives back if the program ends holding it.  driver
    virtual void bus_lock_owned(bool /*owned*/) {}

    // ---- clock: performance counter and its frequency, delays in 100-ns units.
    virtual std::int64_t perf_counter() { return 0; }
    virtual std::int64_t perf_frequency() { return 10000000; }
    // Sleeps t 100-ns units, less when a stop is requested.  driver
    virtual void delay(std::int64_t /*t100ns*/) {}
    // Busy-waits t 100-ns units (the waits of levels 32 and above), less
    // when a stop is requested.  driver
    virtual void stall(std::int64_t t100ns) { delay(t100ns); }
    virtual bool stop_requested() const { return false; }
    // Expiries of every program's timers delivered since the driver started.  driver
    virtual std::int64_t timer_ticks_total() { return 0; }

    // ---- priority levels 1..35 of the program thread (priority.h); the host
    // is told each thread priority and IRQL the program moves to.
    PriorityLevels& priority() { return priority_; }
    int priority_get() const { return priority_.level(); }
    virtual void priority_changed(int /*thread_priority*/, std::uint8_t /*irql*/) {}
    // The synchronisation IRQL of the bridge's interrupt (level 33).
    virtual std::uint8_t device_irql() const { return 3; }

    // ---- asynchronous events.  The program connects an event record
    // (async_event_spec) with its source, limits and queue; the driver records
    // each occurrence, and the engine delivers what was recorded into the
    // program's queue (and runs its handler inside Background_Processing) on
    // the program's own thread, between statements.  driver
    struct EventSpec {
        std::int32_t source = 0;
        std::int32_t limit_2 = 0;  // highest acknowledge value, or the timer's one-shot flag
        std::int64_t limit_1 = 0;  // lowest acknowledge value, or the timer's period
        std::uint32_t queue = 0;
        std::uint32_t handler = 0;
        std::int32_t end_flag = 0;
    };
    // One recorded occurrence of a connection, or the generations of one
    // generator that finished since the last delivery.
    struct Delivery {
        enum Kind : std::uint8_t { event, generator } kind = event;
        std::uint32_t record = 0;    // the event record's or generator's program address
        std::uint32_t count = 0;     // events of the connection so far, this one included; generations finished
        std::uint32_t errors = 0;    // of them with an error
        std::int64_t timestamp = 0;  // performance counter at the occurrence
        std::int32_t value = 0;      // acknowledge value (-1: bus error during it), the timer's value
    };
    virtual std::uint32_t event_connect(std::uint32_t /*spec_addr*/, const EventSpec& /*spec*/) {
        return kStatusNotSupported;
    }
    virtual std::uint32_t event_disconnect(std::uint32_t /*spec_addr*/) { return kStatusInvalidParameter; }
    // Moves what was recorded since the last call to `out`, oldest first.
    virtual void take_deliveries(std::vector<Delivery>& /*out*/) {}
    // A cheap test before every statement: something waits to be delivered.
    bool deliveries_waiting() const { return deliveries_waiting_.load(std::memory_order_acquire); }
    // Handlers run: the debugger leaves their statements alone, and nothing in
    // them waits (console calls that would wait fail at once).  driver
    virtual void event_handler_running(bool /*running*/) {}

    // ---- Background_Processing: the mark the event routine reads, the
    // console's state (bit 1 input queued, bit 2 a read pending), and the wait
    // for the next wake-up (an occurrence, a console request, a stop).  driver
    virtual void background_mark(bool /*inside*/) {}
    virtual int background_state() { return 0; }
    virtual void background_wait(std::int64_t /*t100ns*/) {}

    // ---- interrupt generators (one driver generator per program generator,
    // found by the handle the host hands out).  driver
    virtual std::uint32_t generator_make(int /*source*/, std::uint32_t /*status_id*/, std::uint32_t /*timeout*/,
                                         std::uint32_t /*record_addr*/, std::uint32_t& /*handle*/) {
        return kStatusNotSupported;
    }
    // One interrupt with the generator: the result when it finished at once,
    // else kGenerationIssued (kGenerationBusy while its previous one is still
    // under way).  False: no generator of this program has the handle.
    virtual bool generator_fire(std::uint32_t /*handle*/, std::int32_t& /*result*/) { return false; }
    virtual bool generator_release(std::uint32_t /*handle*/) { return false; }
    // The driver's generator routine without a generator: its poll; answers
    // kGenerationIssued while a generation is under way, else 0.
    virtual std::int32_t generator_poll() { return 0; }
    // StressInterrupt: while held, the driver's generator starts nothing.
    virtual void generator_hold(bool /*held*/) {}

    // ---- VirtualMap: physical memory of the machine mapped for the program.
    // A mapping is host bytes where the memory is plain storage, or an
    // accessor with register semantics (one access per load or store).
    class MappedMemory {
    public:
        virtual ~MappedMemory() = default;
        virtual std::uint32_t size() const = 0;
        // Host bytes of the whole mapping; empty when accesses must go through read/write.
        virtual std::span<std::uint8_t> bytes() = 0;
        virtual std::uint64_t read(std::uint32_t offset, unsigned width) = 0;  // width 1, 2, 4, 8
        virtual void write(std::uint32_t offset, unsigned width, std::uint64_t value) = 0;
    };
    enum class MapResult { mapped, failed, refused };
    // refused: the range is none of the machine's VME windows, slave memory
    // or bridge register blocks (the run ends with a numbered error); failed:
    // it could not be mapped (VirtualMap answers NULL).  driver
    virtual MapResult map_physical(std::uint64_t /*physical*/, std::uint32_t /*length*/, int /*cache*/,
                                   std::shared_ptr<MappedMemory>& /*out*/) {
        return MapResult::refused;
    }

protected:
    void set_deliveries_waiting(bool waiting) { deliveries_waiting_.store(waiting, std::memory_order_release); }

private:
    std::unique_ptr<LibraryState> library_state_;
    std::unique_ptr<LibraryState> vme_state_;
    PriorityLevels priority_{*this};
    std::atomic<bool> deliveries_waiting_{false};
};

}  // namespace tarnwick::kernelc
