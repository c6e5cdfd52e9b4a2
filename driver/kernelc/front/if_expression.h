// Evaluation of #if and #elif expressions over already macro-expanded
// text: 64-bit signed integers, C operators from "||" down to unary, with
// numbers and character constants read by the tokeniser's rules.  Names
// left after expansion are 0; "defined" is such a name, and the name or
// parenthesised name after it is passed over.
#pragma once

#include <cstdint>
#include <string_view>

#include "front/errors.h"

namespace tarnwick::kernelc::front {

// The value of `text`.  A malformed expression, a constant that is not an
// integer, or division by zero: error 70 at `at`; nesting deeper than 64
// levels: error 19.
std::int64_t evaluate_if_expression(std::string_view text, Position at);

}  // namespace tarnwick::kernelc::front
