// Test helpers: run a Kernel C program through the engine with its console
// captured in strings.
#pragma once

#include <string>
#include <string_view>

#include "engine/engine.h"

namespace tarnwick::kernelc::testing {

class StringHost : public Host {
public:
    explicit StringHost(std::string input = {}) : input_(std::move(input)) {}
    int console_write(std::span<const std::uint8_t> bytes) override {
        output.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return int(bytes.size());
    }
    int console_getc() override { return at_ < input_.size() ? static_cast<unsigned char>(input_[at_++]) : -1; }
    bool hook_active() const override { return stop_after > 0; }
    front::IncludeReader* include_reader() override { return includes; }
    front::IncludeReader* includes = nullptr;
    bool statement_hook(const Position& at) override {
        lines.push_back(at.line);
        return --stop_after == 0;
    }
    std::string output;
    void call_boundary(bool entering) override {
        depth += entering ? 1 : -1;
        if (depth > deepest) deepest = depth;
    }
    std::vector<int> lines;  // positions the statement hook saw
    int depth = 0, deepest = 0;
    int stop_after = 0;  // > 0: stop the run at that statement

private:
    std::string input_;
    std::size_t at_ = 0;
};

struct Outcome {
    RunResult result;
    std::string output;
};

inline Outcome run_program(std::string_view text, const Limits& limits = {}) {
    StringHost host;
    Engine engine(host, limits);
    Outcome o;
    o.result = engine.run(text);
    o.output = host.output;
    return o;
}

}  // namespace tarnwick::kernelc::testing
