#pragma once
// Runs the outside FAT checkers (fsck.fat from dosfstools, mdir from mtools)
// on a V drive image written to a temporary file.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/vdrive/fat_layout.h"

namespace tarnwick::vdrive::testing {

struct ToolRun {
    int exit_code = -1;
    std::string output;
};

// Its output names the temporary file "image".
ToolRun run_on_image(const std::array<std::uint8_t, kImageSize>& image, const std::string& command_before_path,
                     const std::string& after_path = "");

// fsck.fat -n on the image; returns the complaints it prints that the V drive
// layout does not explain.  The drive points every file entry at the about
// text in cluster 2 (so entries share it and their sizes exceed its chain) and
// its boot record label differs from the root label; everything else must be
// clean.
std::vector<std::string> unexpected_fsck_complaints(const std::array<std::uint8_t, kImageSize>& image);

// mdir -a of a directory ("::/" or "::/M"), output lines.
std::vector<std::string> mdir_lines(const std::array<std::uint8_t, kImageSize>& image, const std::string& dir);

}  // namespace tarnwick::vdrive::testing
