#include "daemon/fuse/request_bridge.h"

#include <sched.h>

#include <chrono>

#include "daemon/fuse/fuse_mount.h"

namespace tarnwick::frontend {

using namespace platform;

namespace {

enum : int { kDispatching, kRegistering, kArmed, kCompleted };

// The request whose interrupt routine runs on this thread: a completion
// caused by that cancel must not take the request's interrupt lock again.
thread_local fuse_req_t tl_interrupting = nullptr;

// How long close() waits for requests the driver still holds.
constexpr auto kCloseWait = std::chrono::seconds(5);

// How long a session thread waits for a queued read or write to complete.
constexpr auto kBriefWait = std::chrono::microseconds(50);

// Whether this process may run on more than one core.
const bool kSeveralCores = [] {
    cpu_set_t set;
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}();

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

struct RequestBridge::Call {
    fuse_req_t req = nullptr;
    std::shared_ptr<Irp> irp;
    DataBuffer data;
    Reply reply;
    EndOfFile end_of_file = EndOfFile::error;
    bool tracked = false;  // in pending_ (only requests the driver left pending)
    std::atomic<int> state{kDispatching};
};

CallerIdentity caller_of(fuse_req_t req) {
    CallerIdentity who;
    if (const fuse_ctx* ctx = fuse_req_ctx(req)) {
        who.uid = ctx->uid;
        who.gid = ctx->gid;
        who.pid = static_cast<std::int32_t>(ctx->pid);
        who.tid = static_cast<std::int32_t>(ctx->pid);
    }
    return who;
}

int errno_of(NTSTATUS status) {
    if (!NT_ERROR(status)) return 0;
    const int e = status_to_errno(status);
    return e != 0 ? e : EIO;
}

RequestBridge::RequestBridge(IoManager& io, std::size_t workers)
    : io_(io), pool_(workers), close_pool_(kCloseWorkers) {}

RequestBridge::~RequestBridge() { close(); }

std::shared_ptr<Irp> RequestBridge::make_request(fuse_req_t req, const std::shared_ptr<FileObject>& file,
                                                 MajorFunction major, DeviceObject*& target) {
    DeviceObject* device = file->device_object;
    if (Vpb* vpb = device->vpb(); vpb != nullptr && (vpb->flags & VPB_MOUNTED) && vpb->device_object != nullptr)
        device = vpb->device_object;
    target = &io_.top_of_stack(*device);
    auto irp = Irp::create(target->stack_size());
    // Nothing that arrives through a mount is a kernel-mode request.
    irp->requestor_mode = ProcessorMode::User;
    if (req != nullptr) irp->caller = caller_of(req);
    IoStackLocation& location = irp->next_location();
    location.major_function = major;
    location.file_object = file;
    return irp;
}

void RequestBridge::attach_buffer(Irp& irp, const DeviceObject& target, std::span<std::byte> data) {
    if (target.flags & DO_BUFFERED_IO)
        irp.system_buffer = data;
    else
        irp.user_buffer = data;
}

void RequestBridge::begin() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
}

void RequestBridge::end() {
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) quiet_.notify_all();
}

void RequestBridge::dispatch(fuse_req_t req, std::shared_ptr<Irp> irp, DeviceObject& target, DataBuffer data,
                             Reply reply, EndOfFile end_of_file, bool soon) {
    {
        std::shared_lock rl(reply_lock_);
        if (closed_) {
            fuse_reply_err(req, ENODEV);
            return;
        }
    }
    auto call = std::make_shared<Call>();
    call->req = req;
    call->irp = irp;
    call->data = std::move(data);
    call->reply = std::move(reply);
    call->end_of_file = end_of_file;
    irp->set_completion_callback([this, call](Irp&) { completed(call); });
    io_.call_driver(target, *irp);
    irp.reset();

    // A read or write the driver queued behind another usually completes
    // within microseconds on the thread running the queue: waiting for it
    // briefly lets this thread send the reply, so that thread goes on with
    // the next request of the queue at once.  Only with more than one core
    // to run on (the completing thread must run meanwhile).
    if (soon && kSeveralCores) {
        const auto until = std::chrono::steady_clock::now() + kBriefWait;
        while (call->state.load(std::memory_order_acquire) == kDispatching) {
            for (int i = 0; i < 64; ++i) cpu_relax();
            if (std::chrono::steady_clock::now() >= until) break;
        }
    }

    // Completed inside call_driver: answer here, no interrupt routine needed.
    int expected = kDispatching;
    if (!call->state.compare_exchange_strong(expected, kRegistering)) {
        finish(call, false);
        return;
    }
    // Pending: close() must be able to find and cancel it, and a FUSE
    // interrupt now cancels it.  When the request was already interrupted,
    // the routine runs at once, inside this call.
    {
        std::lock_guard lock(mutex_);
        ++outstanding_;
        pending_.insert(call);
        call->tracked = true;
    }
    fuse_req_interrupt_func(req, &RequestBridge::on_interrupt, call.get());
    expected = kRegistering;
    if (!call->state.compare_exchange_strong(expected, kArmed)) finish(call, true);
}

void RequestBridge::on_interrupt(fuse_req_t req, void* data) {
    // Runs with the FUSE request's lock held, so the call cannot finish
    // (finishing clears this routine under the same lock) while we are here.
    auto* call = static_cast<Call*>(data);
    std::shared_ptr<Irp> irp = call->irp;
    if (!irp) return;
    tl_interrupting = req;
    irp->cancel();
    tl_interrupting = nullptr;
}

void RequestBridge::completed(const std::shared_ptr<Call>& call) {
    int expected = kDispatching;
    if (call->state.compare_exchange_strong(expected, kCompleted)) return;  // the dispatcher answers
    expected = kRegistering;
    if (call->state.compare_exchange_strong(expected, kCompleted)) return;  // likewise
    call->state.store(kCompleted);
    finish(call, tl_interrupting != call->req);
}

void RequestBridge::finish(const std::shared_ptr<Call>& call, bool clear_interrupt) {
    {
        std::shared_lock rl(reply_lock_);
        if (!closed_) {
            if (clear_interrupt) fuse_req_interrupt_func(call->req, nullptr, nullptr);
            const IoStatusBlock status = call->irp->io_status;
            const bool at_end = status.status == STATUS_END_OF_FILE;
            const int error = at_end && call->end_of_file == EndOfFile::no_space ? ENOSPC : errno_of(status.status);
            if (at_end && call->end_of_file == EndOfFile::empty_read)
                fuse_reply_buf(call->req, nullptr, 0);
            else if (error != 0)
                fuse_reply_err(call->req, error);
            else
                call->reply(call->req, *call->irp, call->data.span());
        }
    }
    // The request goes with the call (the completion routine that holds the
    // call belongs to the request).
    std::lock_guard lock(mutex_);
    call->irp.reset();
    if (call->tracked) {
        pending_.erase(call);
        if (--outstanding_ == 0) quiet_.notify_all();
    }
}

void RequestBridge::run_waiting(fuse_req_t req, std::function<void(fuse_req_t)> work) {
    run_on(pool_, req, std::move(work));
}

void RequestBridge::run_close(fuse_req_t req, std::function<void(fuse_req_t)> work) {
    run_on(close_pool_, req, std::move(work));
}

void RequestBridge::run_on(WorkerPool& pool, fuse_req_t req, std::function<void(fuse_req_t)> work) {
    {
        std::shared_lock rl(reply_lock_);
        if (closed_) {
            fuse_reply_err(req, ENODEV);
            return;
        }
    }
    begin();
    // The mount's relief thread must stay free to read requests.
    if (!FuseMount::relief_thread()) {
        {
            std::lock_guard lock(mutex_);
            ++inline_running_;
        }
        work(req);
        {
            std::lock_guard lock(mutex_);
            if (--inline_running_ == 0) quiet_.notify_all();
        }
        end();
        return;
    }
    pool.post([this, req, work = std::move(work)] {
        work(req);
        end();
    });
}

void RequestBridge::answer(const std::function<void()>& fn) {
    std::shared_lock rl(reply_lock_);
    if (!closed_) fn();
}

void RequestBridge::drain() {
    // Waiting work may wait for closes, never the other way round.
    pool_.drain();
    close_pool_.drain();
    std::unique_lock lock(mutex_);
    quiet_.wait(lock, [this] { return inline_running_ == 0; });
}

void RequestBridge::close() {
    {
        std::shared_lock rl(reply_lock_);
        if (closed_) return;
    }
    std::vector<std::shared_ptr<Irp>> cancels;
    {
        std::lock_guard lock(mutex_);
        for (const auto& call : pending_)
            if (call->irp) cancels.push_back(call->irp);
    }
    for (auto& irp : cancels) irp->cancel();
    cancels.clear();
    {
        std::unique_lock lock(mutex_);
        quiet_.wait_for(lock, kCloseWait, [this] { return outstanding_ == 0; });
    }
    std::unique_lock rl(reply_lock_);
    closed_ = true;
}

}  // namespace tarnwick::frontend
