#pragma once
// The master transfer tests shared by every system they run on: a test
// binary instantiates the suite with the rigs it has, for example
//
//   INSTANTIATE_TEST_SUITE_P(TestRow, Transfers,
//                            ::testing::Values(RigMaker{"TestRow", make_test_row_rig}), rig_name);

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/transfer/tests/transfer_rig.h"

namespace tarnwick::transfer::testing {

std::string hex(std::uint64_t v);
std::vector<std::uint8_t> bytes_of(std::string_view s);

class Transfers : public ::testing::TestWithParam<RigMaker> {
protected:
    Transfers();

    std::shared_ptr<platform::FileObject> open(std::string_view name);
    // Starts watching: forgets the cycles so far and notes the passes.
    void mark();
    // Every cycle since the mark has this address modifier, width and
    // direction (on systems that watch a bus; at least one cycle ran).
    void expect_cycles(std::uint8_t am, unsigned width, bool write);
    // Since the mark no cycle ran and no pass reached the back-end (where the
    // system can tell).
    void expect_nothing_ran();

    std::unique_ptr<TransferRig> rig;
    TestSystem& sys;

private:
    std::optional<int> passes_at_mark_;
};

}  // namespace tarnwick::transfer::testing
