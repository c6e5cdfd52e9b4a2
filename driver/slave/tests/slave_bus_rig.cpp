#include "driver/slave/tests/slave_bus_rig.h"

#include <gtest/gtest.h>

namespace tarnwick::slave::testing {

using platform::FileObject;
using platform::STATUS_SUCCESS;

std::string SlaveBusRig::remote_read(std::uint8_t code, std::uint64_t address, std::size_t n, bool* ok) {
    std::string out(n, '\0');
    bool all = true;
    for (std::size_t i = 0; i < n; ++i)
        all = far_master().read(code, address + i, std::as_writable_bytes(std::span(out).subspan(i, 1))).ok() && all;
    if (ok) *ok = all;
    return out;
}

bool SlaveBusRig::remote_write(std::uint8_t code, std::uint64_t address, std::string_view text) {
    bool all = true;
    for (std::size_t i = 0; i < text.size(); ++i)
        all = far_master().write(code, address + i, std::as_bytes(std::span(text).subspan(i, 1))).ok() && all;
    return all;
}

SlaveMemoryAssignments SlaveBusRig::first_read(const std::shared_ptr<FileObject>& f, std::size_t length) {
    std::string got;
    EXPECT_EQ(system().read(f, length, 0, got), STATUS_SUCCESS);
    return SlaveMemoryAssignments::decode(std::span(reinterpret_cast<const std::uint8_t*>(got.data()), got.size()));
}

std::string SlaveBusRig::said_all() {
    std::string all;
    for (const auto& s : system().said) all += s + "\n";
    return all;
}

}  // namespace tarnwick::slave::testing
