// Output side of the preprocessor: collapses blank space, keeps one blank
// only where dropping it would join two tokens into one, and starts every
// output line with its position text "\n/*<file>:<line>*/".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "front/errors.h"

namespace tarnwick::kernelc::front {

class PpEmitter {
public:
    // Writes into `out`, at most `limit` bytes (beyond: error 99 at
    // *position).  With `markers` each line gets its position text, taken
    // from *position when the line's first character is written.
    PpEmitter(std::string& out, std::size_t limit, const Position* position, bool markers)
        : out_(out), limit_(limit), position_(position), markers_(markers) {}

    // A new source line begins (or the current one goes on at a new line).
    void new_line() {
        need_marker_ = markers_;
        last_ = '\0';
        pending_blank_ = false;
    }
    // Blank space (or a token boundary such as a macro's edge) lies here.
    void blank() { pending_blank_ = true; }
    // One character of ordinary text.
    void put(char c);
    // A literal (string or character constant): copied unchanged.
    void put_literal(std::string_view text);
    void put_word(std::string_view word);

private:
    void raw(char c) {
        if (out_.size() >= limit_) raise_error(99, *position_);
        out_.push_back(c);
    }
    void begin(char first);

    std::string& out_;
    std::size_t limit_;
    const Position* position_;
    bool markers_;
    bool need_marker_ = false;
    bool pending_blank_ = false;
    char last_ = '\0';
};

}  // namespace tarnwick::kernelc::front
