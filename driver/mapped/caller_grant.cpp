#include "driver/mapped/caller_grant.h"

#include <fcntl.h>

#include <string>

namespace tarnwick::mapped {

using namespace platform;

namespace {

OwnedFd grant_descriptor(int machine_fd, bool read_only) {
    if (!read_only) return OwnedFd(::fcntl(machine_fd, F_DUPFD_CLOEXEC, 0));
    // A new open of the same file, read-only: mmap refuses PROT_WRITE with
    // MAP_SHARED on it whatever the peer asks for.
    const std::string path = "/proc/self/fd/" + std::to_string(machine_fd);
    return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

GrantResult make_grant(const hal::RamView& view, std::uint64_t length, bool read_only, GrantOwner owner) {
    GrantResult r;
    if (view.fd < 0) {
        r.status = STATUS_NOT_SUPPORTED;
        return r;
    }
    r.mapping.fd = grant_descriptor(view.fd, read_only);
    if (!r.mapping.fd) {
        r.status = STATUS_INSUFFICIENT_RESOURCES;
        return r;
    }
    r.mapping.fd_offset = view.fd_offset;
    r.mapping.length = length;
    r.mapping.read_only = read_only;
    r.mapping.owner = owner;
    return r;
}

}  // namespace tarnwick::mapped
