// The interpreter's reader of a token stream.  It stands on significant
// tokens only: blank tokens, '#' position markers (which update the
// position it is given), '$' label definitions and the keywords auto,
// extern and register are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "front/errors.h"
#include "front/token_codes.h"

namespace tarnwick::kernelc::front {

class TokenReader {
public:
    // Reads `stream`, keeping `position` up to date from '#' markers.  The
    // reader starts on the first significant token at offset 0.
    TokenReader(std::span<const std::uint8_t> stream, Position& position);

    // Goes to the first significant token at or after `offset` (a token
    // boundary).  The position is updated only by markers passed on the way;
    // callers that jump backwards save and restore the position themselves.
    void seek(std::size_t offset);
    // Moves to the next significant token; stays on 'Z' at the end.
    void advance();

    std::uint8_t code() const { return code_; }
    std::size_t offset() const { return at_; }               // offset of the code byte
    std::size_t next_offset() const { return at_ + size_; }  // offset after the token
    bool at_end() const { return code_ == tok::kEnd; }

    std::int32_t i32() const { return get_i32(stream_.data() + at_ + 1); }        // I J Y A H $ D
    std::int64_t i64() const { return get_i64(stream_.data() + at_ + 1); }        // k
    std::uint64_t f64_bits() const { return get_u64(stream_.data() + at_ + 1); }  // F
    std::uint8_t u8() const { return stream_[at_ + 1]; }                          // C
    std::string_view string() const { return string_operand(stream_, at_); }      // S
    std::span<const std::uint8_t> stream() const { return stream_; }

private:
    void settle();  // passes over insignificant tokens from at_

    std::span<const std::uint8_t> stream_;
    Position& position_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    std::uint8_t code_ = tok::kEnd;
};

}  // namespace tarnwick::kernelc::front
