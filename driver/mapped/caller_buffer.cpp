/*
 * Gives block moves two ways to reach a caller's memory. HostBuffer copies directly within this
 * process; ProcessBuffer goes through the process_vm calls to the process named by pid_. In both,
 * a range is checked for address wrap before a byte is copied, an empty range succeeds whatever
 * its address, and failure comes back as false for the caller to turn into a status.
 */
#include "driver/mapped/caller_buffer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tarnwick::mapped {

namespace {

// Compares the last byte, not the end, so a range may finish at the very top: 0xFFFFFFFFFFFFF000
// with length 0x1000 passes, with 0x1001 it wraps. Length 0 is taken out first because address - 1
// would look like a wrap.
bool wraps(std::uint64_t address, std::uint64_t length) { return length != 0 && address + length - 1 < address; }

void* host(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

// One process_vm call over [remote, remote + local.size()), repeated on
// partial transfers; false when the process cannot be reached or a page of
// the range is not there.
template <typename Call>
bool process_copy(pid_t pid, std::uint64_t remote, void* local, std::size_t length, Call call) {
    std::size_t done = 0;
    while (done < length) {
        iovec l{static_cast<char*>(local) + done, length - done};
        iovec r{host(remote + done), length - done};
        const ssize_t n = call(pid, &l, 1, &r, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, or the loop would never advance. Bytes copied by
        // earlier rounds stay copied when this returns false.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Rules out null and wrapping only; the range must be live memory of this process, since read()
// and write() hand it straight to memcpy.
bool HostBuffer::probe(std::uint64_t address, std::uint64_t length) {
    return length == 0 || (address != 0 && !wraps(address, length));
}

bool HostBuffer::read(std::uint64_t address, std::span<std::byte> into) {
    if (!probe(address, into.size())) return false;
    if (!into.empty()) std::memcpy(into.data(), host(address), into.size());
    return true;
}

bool HostBuffer::write(std::uint64_t address, std::span<const std::byte> from) {
    if (!probe(address, from.size())) return false;
    if (!from.empty()) std::memcpy(host(address), from.data(), from.size());
    return true;
}

bool ProcessBuffer::probe(std::uint64_t address, std::uint64_t length) {
    if (length == 0) return true;
    if (pid_ <= 0 || wraps(address, length)) return false;
    // One byte of every page the range touches, up to IOV_MAX pages a call.
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, address 0x1FFF and length 2 touch pages 1 and 2, so two bytes are
    // fetched, at 0x1FFF and 0x2000.
    const std::uint64_t first = address / page;
    const std::uint64_t last = (address + length - 1) / page;
    constexpr std::uint64_t kBatch = 1024;
    const auto batch = static_cast<std::size_t>(std::min(kBatch, last - first + 1));
    std::vector<char> sink(batch);
    std::vector<iovec> local(batch), remote(batch);
    for (std::uint64_t p = first; p <= last;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(batch, last - p + 1));
        for (std::size_t i = 0; i < n; ++i) {
            // The first page may begin before the range, so its probe byte is moved up to address
            // itself.
            const std::uint64_t at = std::max(address, (p + i) * page);
            local[i] = {&sink[i], 1};
            remote[i] = {host(at), 1};
        }
        const ssize_t got = ::process_vm_readv(pid_, local.data(), n, remote.data(), n, 0);
        if (got < 0 && errno == EINTR) continue;
        // A short count means that some page of the batch could not be read. After EINTR, p is
        // unchanged and the same batch is tried again.
        if (got != static_cast<ssize_t>(n)) return false;
        p += n;
    }
    return true;
}

bool ProcessBuffer::read(std::uint64_t address, std::span<std::byte> into) {
    if (into.empty()) return true;
    if (pid_ <= 0 || wraps(address, into.size())) return false;
    return process_copy(pid_, address, into.data(), into.size(), ::process_vm_readv);
}

bool ProcessBuffer::write(std::uint64_t address, std::span<const std::byte> from) {
    if (from.empty()) return true;
    if (pid_ <= 0 || wraps(address, from.size())) return false;
    // An iovec holds a non-const pointer, hence the cast; process_vm_writev only reads from the
    // local side.
    return process_copy(pid_, address, const_cast<std::byte*>(from.data()), from.size(),
                        [](pid_t pid, const iovec* l, unsigned long ln, const iovec* r, unsigned long rn,
                           unsigned long flags) { return ::process_vm_writev(pid, l, ln, r, rn, flags); });
}

}  // namespace tarnwick::mapped
