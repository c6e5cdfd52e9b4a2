#pragma once
// The program text of a Kernel C file.  Writes carry it at their offsets,
// in one or more pieces; a write whose last byte is 26 (Ctrl-Z, not stored)
// asks for the program to start.  The text is always NUL-terminated; its
// buffer grows in steps of 8192 bytes up to 262144 bytes, terminator
// included.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::programs {

inline constexpr std::uint8_t kCtrlZ = 26;

class ProgramText {
public:
    static constexpr std::size_t kLimit = 262144;
    static constexpr std::size_t kStep = 8192;

    enum class Result { stored, too_long, no_memory };
    struct Outcome {
        Result result = Result::stored;
        bool ends_with_ctrl_z = false;
        std::uint64_t needed = 0;     // offset + text bytes + 1 (too_long)
        std::uint64_t requested = 0;  // the rounded buffer size asked for (no_memory)
    };

    // Stores the bytes (without a final Ctrl-Z) at offset.
    Outcome write(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    bool empty() const { return length_ == 0; }
    // The text without its terminator.
    std::string_view text() const {
        return length_ == 0 ? std::string_view{}
                            : std::string_view(reinterpret_cast<const char*>(buffer_.data()), length_ - 1);
    }
    std::size_t capacity() const { return buffer_.size(); }
    void clear();

private:
    std::vector<std::uint8_t> buffer_;  // its size is the capacity
    std::size_t length_ = 0;            // terminator included
};

}  // namespace tarnwick::programs
