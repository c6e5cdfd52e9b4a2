#include "driver/programs/program_text.h"

#include <algorithm>
#include <new>

namespace tarnwick::programs {

ProgramText::Outcome ProgramText::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    Outcome out;
    out.ends_with_ctrl_z = !bytes.empty() && bytes.back() == kCtrlZ;
    if (out.ends_with_ctrl_z) bytes = bytes.first(bytes.size() - 1);
    const std::uint64_t end = offset + bytes.size();  // offsets stay below 2^31 here
    if (end + 1 > kLimit) {
        out.result = Result::too_long;
        out.needed = end + 1;
        return out;
    }
    if (end + 1 > buffer_.size()) {
        const std::uint64_t size = (end / kStep + 1) * kStep;
        try {
            std::vector<std::uint8_t> bigger(static_cast<std::size_t>(size), 0);
            std::copy(buffer_.begin(), buffer_.end(), bigger.begin());
            buffer_.swap(bigger);
        } catch (const std::bad_alloc&) {
            out.result = Result::no_memory;
            out.requested = size;
            return out;
        }
    }
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    length_ = std::max<std::size_t>(length_, static_cast<std::size_t>(end + 1));
    buffer_[length_ - 1] = 0;
    return out;
}

void ProgramText::clear() {
    std::vector<std::uint8_t>().swap(buffer_);
    length_ = 0;
}

}  // namespace tarnwick::programs
