#include "driver/mapped/block_move_list.h"

#include "driver/mapped/le.h"

namespace tarnwick::mapped {

BlockMoveList decode_block_moves(std::span<const std::byte> data) {
    BlockMoveList list;
    const bool linux_layout =
        data.size() >= kLinuxHeaderSize && get_le32(data, 0) == kLinuxMagic && get_le32(data, 4) == kLinuxElementSize;
    if (linux_layout) {
        list.header_bytes = kLinuxHeaderSize;
        list.element_bytes = kLinuxElementSize;
    } else {
        list.element_bytes = kShortElementSize;
    }
    const auto body = data.subspan(list.header_bytes);
    const std::size_t n = body.size() / list.element_bytes;
    list.moves.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto e = body.subspan(i * list.element_bytes, list.element_bytes);
        BlockMove m;
        m.to_vme = get_le32(e, 0) != 0;
        m.size = get_le32(e, 4);
        m.count = get_le32(e, 8);
        m.offset = get_le32(e, 12);
        m.buffer = linux_layout ? get_le64(e, 16) : get_le32(e, 16);
        list.moves.push_back(m);
    }
    return list;
}

namespace {

std::vector<std::byte> encode(std::span<const BlockMove> moves, bool linux_layout) {
    const std::size_t header = linux_layout ? kLinuxHeaderSize : 0;
    const std::size_t element = linux_layout ? kLinuxElementSize : kShortElementSize;
    // An empty list still yields the 8-byte header in the Linux layout, but no bytes in the short
    // one.
    std::vector<std::byte> out(header + element * moves.size());
    const std::span<std::byte> s(out);
    if (linux_layout) {
        put_le32(s, 0, kLinuxMagic);
        put_le32(s, 4, kLinuxElementSize);
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const std::size_t at = header + i * element;
        const BlockMove& m = moves[i];
        put_le32(s, at, m.to_vme ? 1 : 0);
        put_le32(s, at + 4, m.size);
        put_le32(s, at + 8, m.count);
        put_le32(s, at + 12, m.offset);
        if (linux_layout)
            put_le64(s, at + 16, m.buffer);
        else
            put_le32(s, at + 16, static_cast<std::uint32_t>(m.buffer));
    }
    return out;
}

}  // namespace

std::vector<std::byte> encode_linux_block_moves(std::span<const BlockMove> moves) { return encode(moves, true); }
std::vector<std::byte> encode_short_block_moves(std::span<const BlockMove> moves) { return encode(moves, false); }

}  // namespace tarnwick::mapped
