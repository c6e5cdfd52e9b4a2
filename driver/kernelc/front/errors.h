// Numbered Kernel C errors: the message table and the exception that ends a
// run.  The messages live in error_table.tsv (number, tab, text), which is
// compiled in at build time and which the debugger reads as well.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::kernelc {

// Where the run is: file 0 is the program text, n the n-th include file;
// lines count from 1.
struct Position {
    int file_index = 0;
    int line = 0;
};

inline constexpr int kFirstError = 1;
inline constexpr int kLastError = 99;

// The message of error `number`, or an empty view for a number outside 1..99.
std::string_view error_message(int number);

struct ErrorEntry {
    int number;
    std::string_view message;
};
// All 99 entries, in number order.
std::span<const ErrorEntry> error_table();

// Thrown by every part of the engine to end a run with a numbered error; the
// position is the file index and line of the text or token being handled.
struct KcError : std::exception {
    KcError(int number_, int file_index_, int line_);
    KcError(int number_, Position at) : KcError(number_, at.file_index, at.line) {}

    int number;
    int file_index;
    int line;

    // The table's message for `number`.
    std::string text() const { return std::string(error_message(number)); }
    // "error <n>: <message> (file <f>, line <l>)"
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// Ends the run with error `number` at `at`.
[[noreturn]] void raise_error(int number, Position at);

}  // namespace tarnwick::kernelc

namespace tarnwick::kernelc::front {
using kernelc::KcError;
using kernelc::Position;
using kernelc::raise_error;
}  // namespace tarnwick::kernelc::front
