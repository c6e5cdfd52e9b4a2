#include "assistant/core/service_records.h"

#include "platform/le_fields.h"
#include "platform/text.h"

namespace tarnwick::assistant {

std::uint32_t ServiceRequest::field(std::size_t at) const {
    return static_cast<std::uint32_t>(platform::get_le(std::span<const std::uint8_t>(bytes_), at, 4));
}

bool ServiceRequest::file_name(std::string& out) const {
    const std::uint32_t length = field(412);
    if (length % 2 != 0 || length > kNameLimit) return false;
    std::u16string name(length / 2, u'\0');
    for (std::size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char16_t>(platform::get_le(std::span<const std::uint8_t>(bytes_), 12 + 2 * i, 2));
    out = platform::utf16_to_utf8(name);
    return true;
}

WindowMessage ServiceRequest::message() const {
    return WindowMessage{field(12), field(16), field(20),
                         platform::get_le(std::span<const std::uint8_t>(bytes_), 24, 8)};
}

ReplyBytes reply_for(const ServiceRequest& request) {
    ReplyBytes reply{};
    set_reply_field(reply, 0, request.cookie());
    set_reply_field(reply, 4, request.sequence());
    return reply;
}

void set_reply_field(ReplyBytes& reply, std::size_t at, std::uint32_t value) {
    platform::put_le(std::span<std::uint8_t>(reply), at, value, 4);
}

}  // namespace tarnwick::assistant
