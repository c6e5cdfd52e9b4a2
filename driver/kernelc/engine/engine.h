// The Kernel C engine: runs a program text to its end and reports how it
// ended.  One Engine belongs to one Kernel C file: heap blocks the program
// allocates stay until the engine is destroyed, across runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/builtins.h"
#include "engine/host.h"
#include "engine/limits.h"
#include "engine/memory.h"

namespace tarnwick::kernelc {

struct RunResult {
    // main's value or exit()'s, -1 after a stop, the error number after an error.
    std::int32_t exit_code = 0;
    int error = 0;          // 0: no error
    bool stopped = false;   // ended by a stop request
    Position position;      // where the error happened
    std::string file_name;  // include file of the position; empty for the program text
    std::string message;    // the error's text
};

class Engine {
public:
    explicit Engine(Host& host, Limits limits = {}, const BuiltinRegistry& builtins = default_builtins());

    // Preprocesses, tokenises, binds and runs the program.  Runs on a thread
    // of its own with `stack_bytes` of stack so that the nesting bound, not
    // the caller's stack, limits how deep programs go.
    RunResult run(std::string_view program, std::vector<std::string> argv = {"Tarnwick"});

    AddressSpace& memory() { return memory_; }
    const Limits& limits() const { return limits_; }
    std::size_t stack_bytes = std::size_t(256) << 20;

private:
    RunResult run_here(std::string_view program, const std::vector<std::string>& argv);

    Host& host_;
    Limits limits_;
    const BuiltinRegistry& builtins_;
    AddressSpace memory_;
    std::uint32_t owner_ = 1;
};

}  // namespace tarnwick::kernelc
