#include "daemon/fuse/file_ops.h"

#include <fcntl.h>

#include <chrono>
#include <cstring>

#include "daemon/fuse/ioctl_map.h"

namespace tarnwick::frontend {

using namespace platform;

namespace {

constexpr std::uint32_t FILE_READ_DATA = 0x0001;
constexpr std::uint32_t FILE_WRITE_DATA = 0x0002;
constexpr std::uint32_t SYNCHRONIZE = 0x00100000;
constexpr std::uint16_t FILE_SHARE_READ_WRITE = 0x0003;

// A read or write answered within this is quick: the next one on the file is
// worth a brief wait on the session thread (RequestBridge::dispatch).
constexpr auto kQuickAnswer = std::chrono::milliseconds(1);

// Opens for reading ask only for read access and opens for writing only for write access; O_RDWR
// falls to the default and gets both.
std::uint32_t access_of(int flags) {
    switch (flags & O_ACCMODE) {
        case O_RDONLY: return FILE_READ_DATA | SYNCHRONIZE;
        case O_WRONLY: return FILE_WRITE_DATA | SYNCHRONIZE;
        default: return FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE;
    }
}

}  // namespace

// Blocks until the driver has finished the Create, so open and create call it from a worker and
// not from the session thread.
NTSTATUS FileOps::send_create(fuse_req_t req, const std::shared_ptr<FileObject>& file, std::uint32_t access,
                              std::uint8_t disposition) {
    DeviceObject* target = nullptr;
    auto irp = bridge_.make_request(req, file, MajorFunction::Create, target);
    IoStackLocation& location = irp->next_location();
    location.create.desired_access = access;
    // Offsets come with every FUSE read and write, so the file is opened for
    // positioned (not synchronous) I/O.
    location.create.options = (std::uint32_t{disposition} << 24) | FILE_NON_DIRECTORY_FILE;
    location.create.share_access = FILE_SHARE_READ_WRITE;
    return bridge_.io().send_and_wait(*target, *irp);
}

// Cleanup has to finish before Close is sent. req is null when no FUSE request stands behind the
// close, as in close_all or after the reply has already been used up.
void FileOps::close_file(fuse_req_t req, const std::shared_ptr<FileObject>& file) {
    DeviceObject* target = nullptr;
    auto cleanup = bridge_.make_request(req, file, MajorFunction::Cleanup, target);
    bridge_.io().send_and_wait(*target, *cleanup);
    auto close = bridge_.make_request(req, file, MajorFunction::Close, target);
    bridge_.io().send_and_wait(*target, *close);
}

void FileOps::open(fuse_req_t req, const fuse_file_info& fi, DeviceObject& device, std::string name, bool cached) {
    bridge_.run_waiting(req,
                        [this, fi = fuse_file_info(fi), &device, name = std::move(name), cached](fuse_req_t r) mutable {
                            releases_.wait_for_earlier();
                            auto file = FileObject::create();
                            file->file_name = name;
                            file->device_object = &device;
                            const std::uint8_t disposition = (fi.flags & O_TRUNC) ? FILE_OVERWRITE : FILE_OPEN;
                            const NTSTATUS status = send_create(r, file, access_of(fi.flags), disposition);
                            if (!NT_SUCCESS(status)) {
                                bridge_.answer([&] { fuse_reply_err(r, errno_of(status) ? errno_of(status) : EIO); });
                                return;
                            }
                            auto open = std::make_unique<OpenFile>();
                            OpenFile* key = open.get();
                            open->file = file;
                            {
                                std::lock_guard lock(mutex_);
                                open_.emplace(key, std::move(open));
                            }
                            fi.fh = reinterpret_cast<std::uint64_t>(key);
                            fi.direct_io = cached ? 0 : 1;
                            fi.keep_cache = 0;
                            fi.nonseekable = 0;
                            int replied = -1;
                            bridge_.answer([&] { replied = fuse_reply_open(r, &fi); });
                            if (replied != 0) {
                                // The opener has gone (interrupted, or the mount is closing):
                                // no release will come for this file.
                                {
                                    std::lock_guard lock(mutex_);
                                    open_.erase(key);
                                }
                                close_file(nullptr, file);
                            }
                        });
}

void FileOps::create(fuse_req_t req, const fuse_file_info& fi, DeviceObject& device, std::string name) {
    bridge_.run_waiting(req, [this, fi, &device, name = std::move(name)](fuse_req_t r) {
        releases_.wait_for_earlier();
        auto file = FileObject::create();
        file->file_name = name;
        file->device_object = &device;
        std::uint8_t disposition = FILE_OPEN_IF;
        if (fi.flags & O_EXCL)
            disposition = FILE_CREATE;
        else if (fi.flags & O_TRUNC)
            disposition = FILE_OVERWRITE_IF;
        const NTSTATUS status = send_create(r, file, access_of(fi.flags), disposition);
        if (NT_SUCCESS(status)) {
            // The drive has no name for it (a name that existed would have
            // been found by the lookup before), so it cannot be shown.
            close_file(nullptr, file);
            bridge_.answer([&] { fuse_reply_err(r, EACCES); });
            return;
        }
        bridge_.answer([&] { fuse_reply_err(r, errno_of(status) ? errno_of(status) : EIO); });
    });
}

void FileOps::release(fuse_req_t req, const fuse_file_info& fi) {
    OpenFile* key = of(fi);
    bridge_.run_close(req, [this, key, handling = releases_.handling()](fuse_req_t r) {
        std::unique_ptr<OpenFile> open;
        {
            std::lock_guard lock(mutex_);
            if (auto it = open_.find(key); it != open_.end()) {
                open = std::move(it->second);
                open_.erase(it);
            }
        }
        if (open) close_file(r, open->file);
        bridge_.answer([&] { fuse_reply_err(r, 0); });
    });
}

void FileOps::read(fuse_req_t req, std::size_t size, off_t offset, const fuse_file_info& fi) {
    OpenFile* open = of(fi);
    DeviceObject* target = nullptr;
    auto irp = bridge_.make_request(req, open->file, MajorFunction::Read, target);
    IoStackLocation& location = irp->next_location();
    location.read_write.length = static_cast<std::uint32_t>(size);
    location.read_write.byte_offset = offset;
    DataBuffer buffer = DataBuffer::of_size(size);
    RequestBridge::attach_buffer(*irp, *target, buffer.span());
    const auto started = std::chrono::steady_clock::now();
    bridge_.dispatch(
        req, std::move(irp), *target, std::move(buffer),
        [size, open, started](fuse_req_t r, const Irp& done, std::span<std::byte> data) {
            open->quick = std::chrono::steady_clock::now() - started < kQuickAnswer;
            const std::size_t n = std::min<std::size_t>(done.io_status.information, size);
            fuse_reply_buf(r, reinterpret_cast<const char*>(data.data()), n);
        },
        RequestBridge::EndOfFile::empty_read, open->quick.load());
}

void FileOps::write(fuse_req_t req, const char* data, std::size_t size, off_t offset, const fuse_file_info& fi) {
    OpenFile* open = of(fi);
    DeviceObject* target = nullptr;
    auto irp = bridge_.make_request(req, open->file, MajorFunction::Write, target);
    IoStackLocation& location = irp->next_location();
    location.read_write.length = static_cast<std::uint32_t>(size);
    location.read_write.byte_offset = offset;
    // The caller's bytes live only as long as this call; a write the driver
    // keeps pending needs its own copy.
    DataBuffer buffer = DataBuffer::of_size(size);
    if (size != 0) std::memcpy(buffer.data(), data, size);
    RequestBridge::attach_buffer(*irp, *target, buffer.span());
    const auto started = std::chrono::steady_clock::now();
    bridge_.dispatch(
        req, std::move(irp), *target, std::move(buffer),
        [size, open, started](fuse_req_t r, const Irp& done, std::span<std::byte>) {
            open->quick = std::chrono::steady_clock::now() - started < kQuickAnswer;
            fuse_reply_write(r, std::min<std::size_t>(done.io_status.information, size));
        },
        RequestBridge::EndOfFile::no_space, open->quick.load());
}

void FileOps::ioctl(fuse_req_t req, unsigned cmd, const fuse_file_info& fi, unsigned flags, const void* in,
                    std::size_t in_size, std::size_t out_size) {
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, ENOSYS);
        return;
    }
    // Directories are the mount's own; no device control reaches them.
    if ((flags & FUSE_IOCTL_DIR) || fi.fh == 0) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    const std::span<const std::byte> input(static_cast<const std::byte*>(in), in ? in_size : 0);
    DecodedIoctl decoded = decode_ioctl(cmd, input, out_size);
    if (!decoded.call) {
        fuse_reply_err(req, decoded.error);
        return;
    }
    const ControlCall& call = *decoded.call;
    OpenFile* open = of(fi);
    DeviceObject* target = nullptr;
    auto irp = bridge_.make_request(req, open->file, MajorFunction::DeviceControl, target);
    IoStackLocation& location = irp->next_location();
    location.device_control.io_control_code = call.code;
    location.device_control.input_buffer_length = static_cast<std::uint32_t>(call.input.size());
    location.device_control.output_buffer_length = call.output_length;
    // The three controls are buffered: one system buffer holds the input on
    // the way in and the output on the way out.
    const std::size_t length = std::max<std::size_t>(call.input.size(), call.output_length);
    DataBuffer buffer = DataBuffer::of_size(std::max<std::size_t>(length, 1));
    std::memset(buffer.data(), 0, buffer.size());
    std::copy(call.input.begin(), call.input.end(), buffer.data());
    irp->system_buffer = buffer.span().first(length);
    std::vector<std::byte> kept_input(input.begin(), input.end());
    bridge_.dispatch(
        req, std::move(irp), *target, std::move(buffer),
        [cmd, kept_input = std::move(kept_input), length](fuse_req_t r, const Irp& done, std::span<std::byte> data) {
            const auto out = encode_ioctl_reply(cmd, kept_input, data.first(length), done.io_status.information);
            const int result = static_cast<int>(std::min<std::uint64_t>(done.io_status.information, 0x7FFFFFFF));
            fuse_reply_ioctl(r, result, out.data(), out.size());
        });
}

// Call it once no request is running, as DeviceFs::stop does by draining the bridge first: reads
// and writes use their OpenFile without the lock. The swap empties the map in one step, so a later
// release finds no entry.
void FileOps::close_all() {
    std::map<OpenFile*, std::unique_ptr<OpenFile>> open;
    {
        std::lock_guard lock(mutex_);
        open.swap(open_);
    }
    for (auto& [key, file] : open) close_file(nullptr, file->file);
}

// Counts files from a successful create until release or close_all removes them, so one whose
// close is still running is no longer included.
std::size_t FileOps::open_count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

}  // namespace tarnwick::frontend
