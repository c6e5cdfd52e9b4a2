#include "front/token_reader.h"

namespace tarnwick::kernelc::front {

TokenReader::TokenReader(std::span<const std::uint8_t> stream, Position& position)
    : stream_(stream), position_(position) {
    settle();
}

void TokenReader::seek(std::size_t offset) {
    at_ = offset;
    settle();
}

void TokenReader::advance() {
    if (code_ == tok::kEnd) return;
    at_ += size_;
    settle();
}

void TokenReader::settle() {
    for (;;) {
        size_ = token_size(stream_, at_);
        if (size_ == 0) {
            // Past the end or a token cut short: behave as the end of the stream
            // and never read beyond it.
            code_ = tok::kEnd;
            size_ = 0;
            return;
        }
        code_ = stream_[at_];
        switch (code_) {
            case tok::kPosition:
                position_.file_index = stream_[at_ + 1];
                position_.line = get_i32(stream_.data() + at_ + 2);
                break;
            case tok::kBlank:
            case tok::kLabel:
            case tok::kAuto:
            case tok::kExtern:
            case tok::kRegister: break;
            default: return;
        }
        at_ += size_;
    }
}

}  // namespace tarnwick::kernelc::front
