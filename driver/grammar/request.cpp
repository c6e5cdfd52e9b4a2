#include "driver/grammar/request.h"

#include <algorithm>

namespace tarnwick::grammar {

std::uint64_t vme_space_limit(VmeSpace space) {
    switch (space) {
        case VmeSpace::a16: return 0xFFFF;
        case VmeSpace::a24:
        case VmeSpace::cr_csr: return 0xFFFFFF;
        case VmeSpace::a32:
        case VmeSpace::user_am: return 0xFFFFFFFF;
        case VmeSpace::a64: return ~std::uint64_t{0};
    }
    return 0;
}

std::uint32_t single_address_bytes(TransferWidth width) {
    switch (width) {
        case TransferWidth::d16: return 2;
        case TransferWidth::d32: return 4;
        case TransferWidth::d64: return 8;
        default: return 1;
    }
}

void Request::set_name(std::string_view text) {
    // The name is zero-terminated text: a written name that carries its
    // terminator (a device file's first write) ends there.
    text = text.substr(0, text.find('\0'));
    const std::size_t n = std::min(text.size(), kMaxNameLength);
    std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), name_.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    std::fill(name_.begin() + static_cast<std::ptrdiff_t>(n), name_.end(), '\0');
    name_length_ = static_cast<std::uint16_t>(n);
}

void Request::truncate_name(std::size_t length) {
    if (length >= name_length_) return;
    std::fill(name_.begin() + static_cast<std::ptrdiff_t>(length), name_.end(), '\0');
    name_length_ = static_cast<std::uint16_t>(length);
}

}  // namespace tarnwick::grammar
