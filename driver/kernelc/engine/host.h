// Everything the Kernel C engine reaches outside itself goes through Host.
//
// The engine is the language; the driver (or kcrun on a development machine)
// implements Host.  Members marked "driver" are implemented when the driver
// hosts the engine; their defaults answer as an unavailable facility does
// (failure values, nothing done), so a host implements only what it offers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/errors.h"
#include "front/include_files.h"

namespace tarnwick::kernelc {

// NT status values the built-ins hand back to programs.
inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusNotSupported = 0xC00000BB;
inline constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;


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

  // ---- processor ports of the machine.  driver
  virtual std::uint32_t port_read(std::uint32_t /*port*/, int /*width*/) { return 0xFFFFFFFF; }
  virtual void port_write(std::uint32_t /*port*/, int /*width*/, std::uint32_t /*value*/) {}

  // ---- the current CPU model's Vendor_Control.  driver
  virtual std::uint32_t Vendor_Control(int /*code*/, std::uint32_t /*argument*/, std::span<std::uint8_t> /*inout*/) {
    return kStatusNotSupported;
  }

  // ---- clock: performance counter and its frequency, delays in 100-ns units.
  virtual std::int64_t perf_counter() { return 0; }
  virtual std::int64_t perf_frequency() { return 10000000; }
  // Waits t 100-ns units or until a stop is requested.  driver
  virtual void delay(std::int64_t /*t100ns*/) {}

  // ---- priority levels 1..35 of the program thread.  driver
  virtual int priority_get() { return 8; }
  virtual bool priority_set_thread(int /*level*/) { return true; }

  // ---- asynchronous events and interrupt generators: the engine hands the
  // host the program address and bytes of the program's async_event_spec; the driver's
  // event routine later calls the program's handler back through the
  // engine while the program waits in background_wait.  driver
  virtual std::uint32_t event_connect(std::uint32_t /*spec_addr*/, std::span<const std::uint8_t> /*record*/) {
    return kStatusNotSupported;
  }
  virtual std::uint32_t event_disconnect(std::uint32_t /*spec_addr*/) { return kStatusInvalidParameter; }
  virtual std::uint32_t generator_make(int /*source*/, std::uint32_t /*status_id*/, std::uint32_t /*timeout*/,
                                       std::uint32_t& /*handle*/) {
    return kStatusNotSupported;
  }
  virtual std::int32_t generator_fire(std::uint32_t /*handle*/) { return -1; }
  virtual void generator_release(std::uint32_t /*handle*/) {}
  // Waits for background wake-ups (events, console requests); returns
  // mask bits 1 (input queued) and 2 (read pending).  driver
  virtual int background_wait(int /*mask*/, int /*timeout_ms*/) { return 0; }

  // ---- mappings of physical memory (VirtualMap).  The host returns the
  // memory; the engine enters it in its region table.  driver
  virtual std::span<std::uint8_t> map_physical(std::uint64_t /*physical*/, std::uint32_t /*length*/, int /*cache*/) {
    return {};
  }
  virtual void unmap_physical(std::span<std::uint8_t> /*memory*/) {}

 private:
  std::unique_ptr<LibraryState> library_state_;
};

}  // namespace tarnwick::kernelc
