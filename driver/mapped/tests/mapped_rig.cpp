#include "driver/mapped/tests/mapped_rig.h"

#include <unistd.h>

#include <array>

#include "driver/mapped/le.h"

namespace tarnwick::mapped::testing {

using namespace platform;
using transfer::testing::User;

User me() {
    return User{static_cast<std::uint32_t>(::getuid()), static_cast<std::uint32_t>(::getgid()), ::getpid(), ::gettid()};
}

MappedRig::MappedRig(std::string row)
    : bridge(std::move(row)), sys(bridge.system()), files(install(sys.dispatch, sys.driver)) {}

NTSTATUS MappedRig::open(std::string_view name, std::shared_ptr<FileObject>& f, bool kernel, bool vdrive) {
    return vdrive ? sys.open_vdrive(name, f, me(), FILE_SYNCHRONOUS_IO_NONALERT, FILE_OPEN, kernel)
                  : sys.open_main(name, f, me(), kernel);
}

std::string MappedRig::read(const std::shared_ptr<FileObject>& f, std::size_t n) {
    std::string out;
    sys.read(f, n, 0, out);
    return out;
}

std::uint64_t MappedRig::token(const std::shared_ptr<FileObject>& f) {
    const std::string r = read(f, kLinuxRecordSize);
    // A shorter reply has no token field and gives 0; otherwise the token is the little-endian
    // value that starts at byte 24.
    if (r.size() < kLinuxRecordSize) return 0;
    return get_le64(std::as_bytes(std::span(r)), 24);
}

MappedRig::Written MappedRig::user_write(const std::shared_ptr<FileObject>& f, const std::vector<std::byte>& list) {
    DeviceObject* device = f->device_object;
    // A mounted volume's device replaces the file's own, and the request enters at the top of that
    // device's stack, whose size sets the number of stack locations.
    if (Vpb* vpb = device->vpb(); vpb && (vpb->flags & VPB_MOUNTED) && vpb->device_object) device = vpb->device_object;
    DeviceObject& target = sys.kernel.io().top_of_stack(*device);
    auto irp = Irp::create(target.stack_size());
    irp->requestor_mode = ProcessorMode::User;
    const User u = me();
    irp->caller = {u.uid, u.gid, u.pid, u.tid};
    IoStackLocation& loc = irp->next_location();
    loc.major_function = MajorFunction::Write;
    loc.file_object = f;
    loc.read_write.length = static_cast<std::uint32_t>(list.size());
    loc.read_write.byte_offset = 0;
    irp->storage = list;
    if (target.flags & DO_BUFFERED_IO)
        irp->system_buffer = irp->storage;
    else
        irp->user_buffer = irp->storage;
    sys.kernel.io().call_driver(target, *irp);
    return {irp->io_status.status, irp->io_status.information};
}

MappedRig::Written MappedRig::kernel_write(const std::shared_ptr<FileObject>& f, const std::vector<std::byte>& list) {
    std::uint64_t n = 0;
    const NTSTATUS st = sys.write(f, std::string_view(reinterpret_cast<const char*>(list.data()), list.size()), 0, &n);
    return {st, n};
}

transfer::testing::TestSystem::Sent MappedRig::bank(const std::shared_ptr<FileObject>& f, std::uint32_t b,
                                                    std::uint32_t out, std::size_t in) {
    // `in` may be at most 4, the size of this array; with 2, only the low half of the bank number
    // is sent.
    std::array<std::byte, 4> input{};
    put_le32(input, 0, b);
    return sys.device_control(f, dispatch::kIoctlBankSelect, std::span(input).first(in), out, me());
}

}  // namespace tarnwick::mapped::testing
