// Sizes of the spaces of one run and the interpreter's own bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick::kernelc {

struct Limits {
    std::size_t token_space = 98304;      // the stream may use 98176 of it (error 99)
    std::size_t value_stack = 1024;       // entries (errors 15 / 14)
    std::size_t variable_records = 1024;  // variables, members, labels, tags, constants (error 56)
    // The function table (200 entries, error 57) is the front end's.
    std::size_t data_space = 131072;       // globals, statics, frames (error 58)
    std::size_t declaration_space = 2000;  // parameter descriptions (error 35)
    std::size_t preprocess_output = 262144;
    // Nesting of statements, assignments, unary operands and calls; deeper
    // programs end with error 19 instead of exhausting the interpreter's stack.
    int max_nesting = 3000;
    // Statements a run may execute before it ends with error 60 (0: no limit);
    // used to bound runs of untrusted input such as fuzzing.
    std::uint64_t max_statements = 0;
};

}  // namespace tarnwick::kernelc
