#pragma once
// The console of a Kernel C file: the program's standard output reaches the
// client's reads, the client's writes become its standard input.
//
// Output: a read of the file stays pending until the program has filled
// it, flushes, reads input (or waits for it), or ends; output no read waits
// for goes into a 256-byte ring (at most 255 bytes held).  When neither can
// take more, the program waits for the next read (wait-for-output on) or
// its output call fails (off).
//
// Input: a write's bytes are taken into the console's input buffer (64 KB,
// like a pipe's) and the write completes once all of them are in; a write
// that does not fit stays pending and fills the buffer as the program
// consumes it.  Pending writes would hold up every other write on the same
// name in the kernel's FUSE client (it serialises writes to one inode), so
// the buffer keeps them rare.  With no input the program waits for a write
// (wait-for-input on) or sees the end of its input (off).
//
// Queues change inside the driver's synchronised call; requests are
// completed outside it, by the dispatch routine or the program thread.
// Pending requests can be cancelled (a FUSE interrupt, the client's exit).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "platform/event.h"
#include "platform/irp.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

// Where a request's bytes lie in its file: a synchronous file's position
// moves past them when the request completes.
struct FilePosition {
    std::shared_ptr<platform::FileObject> file;
    std::int64_t offset = 0;
    bool synchronous = false;
};

// Completes a request that moved `moved` bytes at `at`.
void complete_at(const std::shared_ptr<platform::Irp>& irp, const FilePosition& at, platform::NTSTATUS status,
                 std::uint64_t moved);

class Console {
public:
    static constexpr std::size_t kRingSize = 256;
    static constexpr std::size_t kInputRoom = 65536;

    explicit Console(driver::Driver& driver);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // ---- the client's side (dispatch routines; they complete the request
    // or return STATUS_PENDING)
    platform::NTSTATUS read(platform::Irp& irp, const FilePosition& at, std::span<std::byte> data);
    platform::NTSTATUS write(platform::Irp& irp, const FilePosition& at, std::span<std::byte> data);

    // ---- the program's side (the program thread)
    // Output: the bytes accepted, or -1 when nothing could be delivered.
    int put(std::span<const std::uint8_t> bytes);
    // The next input byte, or -1 at the end of input (or on a stop).
    // Completes a partly filled read first, so prompts appear.
    int get();
    // fflush(stdout): partly filled reads complete.
    void flush_output();
    // fflush(stdin): buffered input is dropped, pending writes complete.
    void discard_input();
    void set_wait_options(int wait_input, int wait_output);
    // ConBufState: unconsumed input bytes (-1: none), free bytes of the head
    // pending read (-1: none), bytes held in the ring.
    void state(int& in_avail, int& out_room, int& ring_bytes);

    // ---- the run's boundaries
    void run_starting();
    // Everything still queued completes with what it moved so far: reads
    // with the output they got, writes with the bytes taken (a write that
    // got none fails, as a write after the end does).
    void run_ended();
    // A stop request: waits of the program end now.
    void wake();
    // The file closes: every pending request completes as cancelled.
    void close();

    std::size_t ring_bytes() const;
    std::size_t pending_reads() const;

private:
    struct Request;
    struct Completions;

    bool stopping() const { return stop_.load(); }
    // All with the synchronised call held.
    void fill_from_ring(Request& r);
    void deliver_ring(Completions& done);
    std::size_t deliver(std::span<const std::uint8_t> bytes, Completions& done);
    void complete_partial_reads(Completions& done);
    void take_input(Request& w);
    void refill_input(Completions& done);
    void remove(const std::shared_ptr<Request>& r);
    // Marks the request pending with its cancel routine; false when it was
    // cancelled already (and is completed).
    bool pend(const std::shared_ptr<Request>& r, bool is_read);

    driver::Driver& driver_;
    platform::Event input_arrived_;
    platform::Event read_arrived_;
    std::atomic<bool> stop_{false};
    // Inside the synchronised call.
    bool running_ = false;
    bool waiting_input_ = false;  // the program waits in get()
    int wait_input_ = 1;
    int wait_output_ = 1;
    std::array<std::uint8_t, kRingSize> ring_{};
    std::size_t ring_read_ = 0, ring_write_ = 0;
    std::deque<std::shared_ptr<Request>> reads_;
    std::deque<std::shared_ptr<Request>> writes_;
    std::vector<std::uint8_t> input_;
    std::size_t input_at_ = 0;
};

}  // namespace tarnwick::programs
