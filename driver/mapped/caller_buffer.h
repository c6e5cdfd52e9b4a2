#pragma once
// The caller's buffer of a block move.
//
// A client inside the daemon (a kernel-mode caller) names its buffer by host
// address.  A user-mode caller's buffer lies in its own process, which the
// daemon reaches with process_vm_readv / process_vm_writev on the caller's
// pid as the request names it: the daemon never dereferences an address a
// user-mode caller chose.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::mapped {

class CallerBuffer {
public:
    virtual ~CallerBuffer() = default;
    // Whether every byte of [address, address + length) can be reached;
    // checked before any bus cycle of an element.
    virtual bool probe(std::uint64_t address, std::uint64_t length) = 0;
    // Copies from the caller's buffer / into it; false on a fault.
    virtual bool read(std::uint64_t address, std::span<std::byte> into) = 0;
    virtual bool write(std::uint64_t address, std::span<const std::byte> from) = 0;
};

// Host memory of a client inside the daemon.
class HostBuffer final : public CallerBuffer {
public:
    bool probe(std::uint64_t address, std::uint64_t length) override;
    bool read(std::uint64_t address, std::span<std::byte> into) override;
    bool write(std::uint64_t address, std::span<const std::byte> from) override;
};

// Memory of another process (or of this one, as tests use it).
class ProcessBuffer final : public CallerBuffer {
public:
    explicit ProcessBuffer(pid_t pid) : pid_(pid) {}
    bool probe(std::uint64_t address, std::uint64_t length) override;
    bool read(std::uint64_t address, std::span<std::byte> into) override;
    bool write(std::uint64_t address, std::span<const std::byte> from) override;

private:
    pid_t pid_;
};

}  // namespace tarnwick::mapped
