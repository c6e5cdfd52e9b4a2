// The Kernel C preprocessor: a line-oriented pass that handles directives
// (define, undef, if, ifdef, ifndef, elif, else, endif, include), removes
// comments and blank space, expands macros and marks every output line that
// carries text with "\n/*<file>:<line>*/".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "front/context.h"

namespace tarnwick::kernelc::front {

struct PreprocessLimits {
    std::size_t output = 262144;             // preprocessed text; beyond: error 99
    std::size_t expansion = 2048;            // one macro's substituted text; beyond: error 35
    std::size_t argument = 79;               // one macro argument; beyond: error 35
    int expansion_depth = 64;                // macros expanding inside macros; beyond: error 33
    std::size_t expansion_steps = 1u << 20;  // macro substitutions per run; beyond: error 33
};

// Preprocesses the program text (file 0) and returns the preprocessed text.
// Errors end the run with a KcError at the file and line being read; the
// include list and ctx.position are left as they stood then.  Text after a 0
// byte is ignored, as for a NUL-terminated program buffer.
std::string preprocess(FrontContext& ctx, std::string_view program, const PreprocessLimits& limits = {});

}  // namespace tarnwick::kernelc::front
