#pragma once
// From FUSE requests to the driver's I/O requests and back.
//
// dispatch(): the request goes to the driver on the calling (session)
// thread; the FUSE reply is sent when the driver completes it.  A request
// the driver completes at once is answered right there, with no thread
// hand-off; one that pends is answered later from whichever thread completes
// it, and a FUSE interrupt of it cancels the I/O request.
//
// run_waiting(): work whose dispatch may wait (opens, closes) runs on the
// calling session thread; while it waits the mount's relief thread reads
// the other requests (FuseMount), and work that arrives there runs on a
// small worker pool, so requests are always being read.  Closes (run_close()) have
// workers of their own: opens wait for the closes before them
// (release_order.h), so a close must never queue behind those opens.
//
// close(): refuses new work, cancels what is pending, waits for every reply,
// and from then on no reply touches the session.

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "daemon/fuse/data_buffer.h"
#include "daemon/fuse/worker_pool.h"
#include "platform/device.h"
#include "platform/irp.h"

namespace tarnwick::frontend {

// The caller of a FUSE request as an I/O request names it.  FUSE gives no
// thread id; the request's pid is the best there is.
platform::CallerIdentity caller_of(fuse_req_t req);

// The errno FUSE answers a failed status with (EIO when the table has none).
int errno_of(platform::NTSTATUS status);

class RequestBridge {
public:
    // Replies to req once irp has completed with a success status; failures
    // are answered with their errno by the bridge.
    using Reply = std::function<void(fuse_req_t req, const platform::Irp& irp, std::span<std::byte> data)>;

    RequestBridge(platform::IoManager& io, std::size_t workers);
    ~RequestBridge();
    RequestBridge(const RequestBridge&) = delete;
    RequestBridge& operator=(const RequestBridge&) = delete;

    platform::IoManager& io() { return io_; }

    // A request for file (next location filled with major and the file),
    // from the caller of req, addressed to the top of the file's stack.
    std::shared_ptr<platform::Irp> make_request(fuse_req_t req, const std::shared_ptr<platform::FileObject>& file,
                                                platform::MajorFunction major, platform::DeviceObject*& target);
    // Puts data where a request to target finds its buffer (buffered or
    // direct I/O).
    static void attach_buffer(platform::Irp& irp, const platform::DeviceObject& target, std::span<std::byte> data);

    // What the end of a file's data means to a Linux caller: an empty read,
    // or for a write no space left (as a block device answers past its end).
    enum class EndOfFile { error, empty_read, no_space };

    // Sends irp to target now; reply (or the error) when it completes.
    // `soon`: a request the driver usually completes soon even when it
    // pends (reads and writes): the session thread waits for it briefly.
    void dispatch(fuse_req_t req, std::shared_ptr<platform::Irp> irp, platform::DeviceObject& target, DataBuffer data,
                  Reply reply, EndOfFile end_of_file = EndOfFile::error, bool soon = false);

    // Runs work on this thread, or on a worker thread when this is the
    // mount's relief thread; work answers req itself (through answer()).
    // After close() the request is answered with ENODEV.
    void run_waiting(fuse_req_t req, std::function<void(fuse_req_t)> work);
    // The same for a file's close, on the close workers when this is the
    // relief thread.
    void run_close(fuse_req_t req, std::function<void(fuse_req_t)> work);

    // Answers a request from a worker: runs fn(req) unless the bridge has
    // closed.  Every reply outside the session thread goes through here.
    void answer(const std::function<void()>& fn);

    // Waits until the waiting work given so far has finished.
    void drain();
    // See the file comment.  Idempotent.
    void close();

private:
    struct Call;
    static void on_interrupt(fuse_req_t req, void* data);
    void completed(const std::shared_ptr<Call>& call);
    void finish(const std::shared_ptr<Call>& call, bool clear_interrupt);
    void run_on(WorkerPool& pool, fuse_req_t req, std::function<void(fuse_req_t)> work);
    void begin();
    void end();

    static constexpr std::size_t kCloseWorkers = 2;

    platform::IoManager& io_;
    WorkerPool pool_;
    WorkerPool close_pool_;
    std::shared_mutex reply_lock_;  // shared by replies, exclusive by close()
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable quiet_;
    std::size_t outstanding_ = 0;
    std::size_t inline_running_ = 0;                     // waiting work on session threads now
    std::unordered_set<std::shared_ptr<Call>> pending_;  // dispatched, not yet answered
};

}  // namespace tarnwick::frontend
