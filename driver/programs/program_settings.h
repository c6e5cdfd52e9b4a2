#pragma once
// What the host of the Kernel C files is given: the only directory tree
// the programs' file built-ins reach, the directory #include reads, and the
// limits of a run.

#include <filesystem>

#include "driver/kernelc/engine/limits.h"

namespace tarnwick::programs {

struct ProgramSettings {
    // The Kernel C file tree; empty: programs open no files.
    std::filesystem::path files;
    // Include files; empty: every #include fails (error 67).
    std::filesystem::path includes;
    kernelc::Limits limits;
};

}  // namespace tarnwick::programs
