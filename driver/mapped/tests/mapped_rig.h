#pragma once
// Mapped files on a bridge row's chassis, for tests and benchmarks: the real
// driver and dispatch (the bridge tests' BridgeRig) with the mapped kind
// handler installed, opens and reads as this process, block-move writes as
// user-mode or kernel-mode requests, and the bank select.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/backends/universe/tests/dispatch_rig.h"
#include "driver/mapped/mapped_files.h"

namespace tarnwick::mapped::testing {

// This process as a caller (user-mode grants are checked against it).
transfer::testing::User me();

class MappedRig {
public:
    explicit MappedRig(std::string row = "VMIVME7750");

    backends::universe::testing::BridgeRig bridge;
    transfer::testing::TestSystem& sys;
    std::shared_ptr<MappedFiles> files;

    // Opens on the main device, or on the V drive (where the bank select
    // is), as this process or as a client inside the daemon.
    platform::NTSTATUS open(std::string_view name, std::shared_ptr<platform::FileObject>& f, bool kernel = false,
                            bool vdrive = false);
    std::string read(const std::shared_ptr<platform::FileObject>& f, std::size_t n);
    // The caller-mapping token of the file's Linux-layout record.
    std::uint64_t token(const std::shared_ptr<platform::FileObject>& f);

    struct Written {
        platform::NTSTATUS status;
        std::uint64_t information;
    };
    // A write sent as a user-mode request of this process.
    Written user_write(const std::shared_ptr<platform::FileObject>& f, const std::vector<std::byte>& list);
    // A write sent as a kernel-mode request.
    Written kernel_write(const std::shared_ptr<platform::FileObject>& f, const std::vector<std::byte>& list);
    // The bank select with `in` input bytes and an output of `out` bytes.
    transfer::testing::TestSystem::Sent bank(const std::shared_ptr<platform::FileObject>& f, std::uint32_t b,
                                             std::uint32_t out = 16, std::size_t in = 4);
};

}  // namespace tarnwick::mapped::testing
