#include "library/src/service_channel.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "library/src/file_io.h"
#include "platform/le_fields.h"

namespace tarnwick::library {

ServiceChannel::ServiceChannel(platform::UniqueFd file, std::chrono::milliseconds timeout)
    : file_(std::move(file)), timeout_(timeout) {
    if (!reader_.start([this] { read_loop(); })) {
        std::lock_guard lock(mutex_);
        fail(errno ? errno : EAGAIN);
    }
}

ServiceChannel::~ServiceChannel() {
    reader_.cancel_and_join();
    // file_ closes after the reader is gone: the program ends with the file.
}

int ServiceChannel::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void ServiceChannel::forget_after_fork() {
    reader_.forget();
    file_.reset();
    failure_ = ENOTCONN;
}

void ServiceChannel::fail(int error) {
    if (failure_ == 0) failure_ = error;
    arrived_.notify_all();
}

void ServiceChannel::read_loop() {
    std::array<std::byte, 4096> buffer{};
    for (;;) {
        const ssize_t n = cancellable_pread(file_.get(), buffer.data(), buffer.size(), 0);
        const int error = errno;
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            // End of file: the program has ended (after "Q", or it failed).
            fail(n == 0 ? ENOTCONN : error);
            return;
        }
        pending_.insert(pending_.end(), buffer.begin(), buffer.begin() + n);
        std::size_t at = 0;
        while (pending_.size() - at >= kFrameHeaderSize) {
            const std::span<const std::byte> head(pending_.data() + at, kFrameHeaderSize);
            if (std::to_integer<char>(head[0]) != kFrameMarker) {
                fail(EPROTO);
                return;
            }
            const std::size_t length = platform::get_le(head, 3, 2);
            if (pending_.size() - at < kFrameHeaderSize + length) break;
            Frame f;
            f.letter = std::to_integer<char>(head[1]);
            f.status = std::to_integer<std::uint8_t>(head[2]);
            const auto body = pending_.begin() + static_cast<std::ptrdiff_t>(at + kFrameHeaderSize);
            f.payload.assign(body, body + static_cast<std::ptrdiff_t>(length));
            frames_.push_back(std::move(f));
            at += kFrameHeaderSize + length;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
        arrived_.notify_all();
    }
}

int ServiceChannel::send(std::span<const std::byte> bytes) {
    if (const int error = failure()) return error;
    return write_all_at(file_.get(), bytes, 0);
}

int ServiceChannel::next_frame(Frame& out) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (frames_.empty() && failure_ == 0) {
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && frames_.empty() && failure_ == 0) {
            fail(ETIMEDOUT);
            lock.unlock();
            stop_program();
            return ETIMEDOUT;
        }
    }
    // A failure ends the conversation even when frames are left: they
    // answer nobody.
    if (failure_ != 0) return failure_;
    out = std::move(frames_.front());
    frames_.pop_front();
    return 0;
}

int ServiceChannel::exchange(char letter, std::span<const std::byte> arguments, std::span<std::byte> reply) {
    std::vector<std::byte> command(1 + arguments.size());
    command[0] = static_cast<std::byte>(letter);
    std::copy(arguments.begin(), arguments.end(), command.begin() + 1);
    if (const int error = send(command)) return error;
    Frame f;
    if (const int error = next_frame(f)) return error;
    if (f.letter == letter && f.status == kFrameUnavailable) return ENOSYS;
    if (f.letter != letter || f.status != kFrameDone || f.payload.size() != reply.size()) {
        std::lock_guard lock(mutex_);
        fail(EPROTO);
        return EPROTO;
    }
    std::copy(f.payload.begin(), f.payload.end(), reply.begin());
    return 0;
}

void ServiceChannel::stop_program() {
    // The debug channel's stop ends the program wherever it waits; its end
    // completes the pending read, so the reader ends too.
    std::array<std::byte, kDebugRecordSize> record{};
    platform::put_le(record, 0, kDebugStop, 4);
    write_all_at(file_.get(), record, kDebugOffset);
}

}  // namespace tarnwick::library
