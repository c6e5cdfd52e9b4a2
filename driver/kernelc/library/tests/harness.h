// Runs Kernel C programs through the real engine with the standard library,
// the include directory and a temporary file tree.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "library/builtin_tables.h"
#include "library/sandbox_host.h"

namespace tarnwick::kernelc::library::testing {

class TestHost : public SandboxHost {
public:
    explicit TestHost(std::string input = {}) : input_(std::move(input)) {
        set_message_stream(nullptr);
        set_include_dir(TARNWICK_KERNELC_INCLUDE_DIR);
    }
    int console_write(std::span<const std::uint8_t> bytes) override {
        output.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return int(bytes.size());
    }
    int console_getc() override { return at_ < input_.size() ? static_cast<unsigned char>(input_[at_++]) : -1; }
    void console_discard_input() override { at_ = input_.size(); }

    std::string output;

private:
    std::string input_;
    std::size_t at_ = 0;
};

struct Outcome {
    RunResult result;
    std::string output;
};

inline Outcome run(TestHost& host, std::string_view program) {
    Engine engine(host, Limits{}, default_builtins());
    Outcome o;
    o.result = engine.run(program);
    o.output = host.output;
    host.output.clear();
    return o;
}

inline Outcome run(std::string_view program, std::string input = {}) {
    TestHost host(std::move(input));
    return run(host, program);
}

// A fresh directory, removed with everything in it.
class TempTree {
public:
    TempTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kclib-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& rel, std::string_view text) const {
        std::filesystem::create_directories((path_ / rel).parent_path());
        std::ofstream(path_ / rel, std::ios::binary) << text;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(path_ / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    bool exists(const std::string& rel) const { return std::filesystem::exists(path_ / rel); }

private:
    std::filesystem::path path_;
};

}  // namespace tarnwick::kernelc::library::testing
