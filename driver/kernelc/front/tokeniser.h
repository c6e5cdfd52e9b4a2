// The tokeniser: preprocessed text -> token stream (see token_codes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "front/context.h"

namespace tarnwick::kernelc::front {

// A stream may use at most this many bytes of the token space before the
// next token starts; beyond: error 99.
inline constexpr std::size_t kTokenStreamLimit = 98176;

enum class TokeniseMode {
    // The whole program: "{" "}" are counted, a file-level name followed by
    // "(" makes a function-table entry ('A'), labels make label entries ('$').
    program,
    // A text built at run time (the call of main, a watch expression):
    // nothing is entered in the function or label table; names are 'H' when
    // they are functions and 'Y' otherwise.
    fragment,
};

// Tokenises `text` into `out` and returns the stream length including the
// closing 'Z' 0.  Identifiers are entered in ctx.identifiers; '#' markers
// in the text update ctx.position.  A name followed by ":" is a label only
// where a statement starts (not after "?" or case waiting for its ":").
// Errors (10 lexical, 11 label outside a function, 13 label defined twice
// in a function, 57 function table full, 75 identifier table full, 99
// string literal longer than 253 characters, stream beyond the limit or
// beyond `out`) end the run with a KcError at ctx.position.
std::size_t tokenise(FrontContext& ctx, std::span<std::uint8_t> out, std::string_view text,
                     TokeniseMode mode = TokeniseMode::program);

}  // namespace tarnwick::kernelc::front
