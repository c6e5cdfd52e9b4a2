// Fuzzes the whole path a program takes: preprocessor, tokeniser, binding
// and execution, with bounded statements so every input ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/engine.h"

namespace {

class QuietHost final : public tarnwick::kernelc::Host {
public:
    int console_write(std::span<const std::uint8_t> bytes) override {
        written += bytes.size();
        return int(bytes.size());
    }
    int console_getc() override { return reads++ < 64 ? 'a' + reads % 26 : -1; }
    std::size_t written = 0;
    int reads = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    QuietHost host;
    tarnwick::kernelc::Limits limits;
    limits.max_statements = 20000;
    tarnwick::kernelc::Engine engine(host, limits);
    engine.stack_bytes = std::size_t(64) << 20;
    engine.run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
