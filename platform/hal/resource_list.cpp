/*
 * Converts resource lists to and from a flat little-endian record. The record is a 4-byte count,
 * then for each full descriptor a 16-byte header followed by its 16-byte partials, with
 * device-specific data placed directly after the partial that owns it. encode() and decode()
 * mirror each other field by field, so a layout change has to be made in both. The get helpers do
 * no bounds checks; decode() compares the bytes left before it calls them.
 */
#include "platform/hal/resource_list.h"

namespace tarnwick::hal {

namespace {

// Interface type 4, bus number 4, version 2, revision 2 and partial count 4, as encode() writes
// them.
constexpr size_t kFullHeaderSize = 16;
// Type 1, share 1, flags 2, then 12 bytes whose meaning depends on the type.
constexpr size_t kPartialSize = 16;

// Written byte by byte, so the record does not depend on the host's byte order or struct padding.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    // Low half first keeps the whole 64-bit value little-endian.
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}
uint16_t get16(std::span<const uint8_t> b, size_t at) {
    // The caller must have made sure that at + 1 is inside b.
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t get32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t get64(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint64_t>(get32(b, at)) | (static_cast<uint64_t>(get32(b, at + 4)) << 32);
}

}  // namespace

PartialDescriptor PartialDescriptor::memory(uint64_t start, uint32_t length, ShareDisposition share,
                                            uint16_t flags) {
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
    put32(out, static_cast<uint32_t>(list.lists.size()));
    for (size_t n = 0; n < list.lists.size(); ++n) {
        const auto& full = list.lists[n];
        put32(out, static_cast<uint32_t>(full.interface_type));
        put32(out, static_cast<uint32_t>(full.bus_number));
        put16(out, full.version);
        put16(out, full.revision);
        put32(out, static_cast<uint32_t>(full.partials.size()));
        // Just the last full descriptor gets this padding. An empty one earlier in the list is
        // followed directly by the next header, and decode() skips under the same condition.
        if (full.partials.empty() && n + 1 == list.lists.size()) {
            // The record's partial array has room for one descriptor even
            // when the count is 0 (the empty report is 36 bytes).
            out.insert(out.end(), kPartialSize, 0);
        }
        for (const auto& p : full.partials) {
            out.push_back(static_cast<uint8_t>(p.type));
            out.push_back(static_cast<uint8_t>(p.share));
            put16(out, p.flags);
            switch (p.type) {
                case ResourceType::memory:
                case ResourceType::port:
                    put64(out, p.start);
                    put32(out, p.length);
                    break;
                case ResourceType::device_specific:
                    // The data size sits in the first word, where decode() looks for it; two zero
                    // words fill the partial up to 16 bytes.
                    put32(out, static_cast<uint32_t>(p.device_data.size()));
                    put32(out, 0);
                    put32(out, 0);
                    break;
                // Types without a case of their own are stored as three 32-bit words, and decode()
                // reads them back the same way.
                default:
                    put32(out, p.level);
                    put32(out, p.vector);
                    put32(out, p.affinity);
                    break;
            }
            // The data is not padded: after 5 bytes of it the next partial begins 21 bytes from
            // the start of this one.
            if (p.type == ResourceType::device_specific)
                out.insert(out.end(), p.device_data.begin(), p.device_data.end());
        }
    }
    return out;
}

// Returns false and sets error when the record is cut short. out is cleared first and then keeps
// the full descriptors completed before the failure, so callers must check the result. error is
// not touched on success.
bool decode(std::span<const uint8_t> b, ResourceList& out, std::string& error) {
    out.lists.clear();
    auto fail = [&](const std::string& why, size_t at) {
        error = why + " at byte " + std::to_string(at);
        return false;
    };
    if (b.size() < 4) return fail("resource list shorter than its count", 0);
    const uint32_t count = get32(b, 0);
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // The subtraction cannot wrap, because at moves forward only over bytes already checked to
        // be there.
        if (b.size() - at < kFullHeaderSize) return fail("full descriptor truncated", at);
        FullDescriptor full;
        // Going through int32_t brings negative values back: 0xFFFFFFFF becomes -1.
        full.interface_type = static_cast<InterfaceType>(static_cast<int32_t>(get32(b, at)));
        full.bus_number = static_cast<int32_t>(get32(b, at + 4));
        full.version = get16(b, at + 8);
        full.revision = get16(b, at + 10);
        // The count is not used to reserve memory; one that is too large ends in a truncation
        // error below.
        const uint32_t partials = get32(b, at + 12);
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
            p.flags = get16(b, at + 2);
            switch (p.type) {
                case ResourceType::memory:
                case ResourceType::port:
                    p.start = get64(b, at + 4);
                    p.length = get32(b, at + 12);
                    break;
                case ResourceType::device_specific:
                    break;
                default:
                    p.level = get32(b, at + 4);
                    p.vector = get32(b, at + 8);
                    p.affinity = get32(b, at + 12);
                    break;
            }
            // Read before at moves past the partial, as the size lies inside it. For other types
            // those bytes belong to start or level, so the size is taken as 0.
            const uint32_t data = p.type == ResourceType::device_specific ? get32(b, at + 4) : 0;
            at += kPartialSize;
            if (data != 0) {
                // Compared with the bytes left rather than by adding to at, so a huge size cannot
                // overflow the check.
                if (b.size() - at < data) return fail("device specific data truncated", at);
                p.device_data.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                                     b.begin() + static_cast<std::ptrdiff_t>(at + data));
                at += data;
            }
            full.partials.push_back(std::move(p));
        }
        // Added once all its partials are read, so a half-read full descriptor does not reach out.
        out.lists.push_back(std::move(full));
    }
    // Bytes left after the last full descriptor are ignored, not reported as an error.
    return true;
}

}  // namespace tarnwick::hal
