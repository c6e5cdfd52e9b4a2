#include "platform/hal/resource_list.h"

#include "platform/le_fields.h"

namespace tarnwick::hal {

namespace {

// Interface type 4, bus number 4, version 2, revision 2 and partial count 4, as encode() writes
// them.
constexpr size_t kFullHeaderSize = 16;
// Type 1, share 1, flags 2, then 12 bytes whose meaning depends on the type.
constexpr size_t kPartialSize = 16;

}  // namespace

PartialDescriptor PartialDescriptor::memory(uint64_t start, uint32_t length, ShareDisposition share, uint16_t flags) {
    PartialDescriptor d;
    d.type = ResourceType::memory;
    d.share = share;
    d.flags = flags;
    d.start = start;
    d.length = length;
    return d;
}

PartialDescriptor PartialDescriptor::port(uint64_t start, uint32_t length, ShareDisposition share, uint16_t flags) {
    // Ports and memory use the same start and length fields, so just the type differs.
    PartialDescriptor d = memory(start, length, share, flags);
    d.type = ResourceType::port;
    return d;
}

PartialDescriptor PartialDescriptor::interrupt(uint32_t level, uint32_t vector, uint32_t affinity,
                                               ShareDisposition share, uint16_t flags) {
    // start and length keep their initial values; encode() does not write them for this type.
    PartialDescriptor d;
    d.type = ResourceType::interrupt;
    d.share = share;
    d.flags = flags;
    d.level = level;
    d.vector = vector;
    d.affinity = affinity;
    return d;
}

std::vector<uint8_t> encode(const ResourceList& list) {
    std::vector<uint8_t> out;
    platform::append_le(out, static_cast<uint32_t>(list.lists.size()), 4);
    for (size_t n = 0; n < list.lists.size(); ++n) {
        const auto& full = list.lists[n];
        platform::append_le(out, static_cast<uint32_t>(full.interface_type), 4);
        platform::append_le(out, static_cast<uint32_t>(full.bus_number), 4);
        platform::append_le(out, full.version, 2);
        platform::append_le(out, full.revision, 2);
        platform::append_le(out, static_cast<uint32_t>(full.partials.size()), 4);
        if (full.partials.empty() && n + 1 == list.lists.size()) {
            // The record's partial array has room for one descriptor even
            // when the count is 0 (the empty report is 36 bytes).
            out.insert(out.end(), kPartialSize, 0);
        }
        for (const auto& p : full.partials) {
            out.push_back(static_cast<uint8_t>(p.type));
            out.push_back(static_cast<uint8_t>(p.share));
            platform::append_le(out, p.flags, 2);
            switch (p.type) {
                case ResourceType::memory:
                case ResourceType::port:
                    platform::append_le(out, p.start, 8);
                    platform::append_le(out, p.length, 4);
                    break;
                case ResourceType::device_specific:
                    platform::append_le(out, static_cast<uint32_t>(p.device_data.size()), 4);
                    platform::append_le(out, 0, 4);
                    platform::append_le(out, 0, 4);
                    break;
                default:
                    platform::append_le(out, p.level, 4);
                    platform::append_le(out, p.vector, 4);
                    platform::append_le(out, p.affinity, 4);
                    break;
            }
            if (p.type == ResourceType::device_specific)
                out.insert(out.end(), p.device_data.begin(), p.device_data.end());
        }
    }
    return out;
}

bool decode(std::span<const uint8_t> b, ResourceList& out, std::string& error) {
    out.lists.clear();
    auto fail = [&](const std::string& why, size_t at) {
        error = why + " at byte " + std::to_string(at);
        return false;
    };
    if (b.size() < 4) return fail("resource list shorter than its count", 0);
    const uint32_t count = platform::get_le32(b, 0);
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (b.size() - at < kFullHeaderSize) return fail("full descriptor truncated", at);
        FullDescriptor full;
        full.interface_type = static_cast<InterfaceType>(static_cast<int32_t>(platform::get_le32(b, at)));
        full.bus_number = static_cast<int32_t>(platform::get_le32(b, at + 4));
        full.version = platform::get_le16(b, at + 8);
        full.revision = platform::get_le16(b, at + 10);
        const uint32_t partials = platform::get_le32(b, at + 12);
        at += kFullHeaderSize;
        if (partials == 0) {
            // An empty list may carry the unused descriptor slot; skip it when
            // present.
            if (b.size() - at >= kPartialSize && i + 1 == count) at += kPartialSize;
        }
        for (uint32_t j = 0; j < partials; ++j) {
            if (b.size() - at < kPartialSize) return fail("partial descriptor truncated", at);
            PartialDescriptor p;
            p.type = static_cast<ResourceType>(b[at]);
            p.share = static_cast<ShareDisposition>(b[at + 1]);
            p.flags = platform::get_le16(b, at + 2);
            switch (p.type) {
                case ResourceType::memory:
                case ResourceType::port:
                    p.start = platform::get_le64(b, at + 4);
                    p.length = platform::get_le32(b, at + 12);
                    break;
                case ResourceType::device_specific: break;
                default:
                    p.level = platform::get_le32(b, at + 4);
                    p.vector = platform::get_le32(b, at + 8);
                    p.affinity = platform::get_le32(b, at + 12);
                    break;
            }
            const uint32_t data = p.type == ResourceType::device_specific ? platform::get_le32(b, at + 4) : 0;
            at += kPartialSize;
            if (data != 0) {
                if (b.size() - at < data) return fail("device specific data truncated", at);
                p.device_data.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                                     b.begin() + static_cast<std::ptrdiff_t>(at + data));
                at += data;
            }
            full.partials.push_back(std::move(p));
        }
        out.lists.push_back(std::move(full));
    }
    return true;
}

}  // namespace tarnwick::hal
