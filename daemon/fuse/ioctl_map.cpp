#include "daemon/fuse/ioctl_map.h"

#include <errno.h>

#include <algorithm>
#include <cstddef>

#include "library/include/tarnwick.h"
#include "platform/le_fields.h"

namespace tarnwick::frontend {

DecodedIoctl decode_ioctl(unsigned cmd, std::span<const std::byte> in, std::size_t out_size) {
    // FUSE copies what the number declares; anything else is not ours.
    const std::size_t declared = _IOC_SIZE(cmd);
    const bool reads = (_IOC_DIR(cmd) & _IOC_READ) != 0;
    const bool writes = (_IOC_DIR(cmd) & _IOC_WRITE) != 0;
    if ((writes && in.size() < declared) || (reads && out_size < declared)) return {std::nullopt, EINVAL};

    ControlCall call;
    switch (cmd) {
        case TARNWICK_IOCTL_STATUS_READ: {
            const std::uint32_t length = platform::get_le32(in, 0);
            if (length > TARNWICK_STATUS_READ_MAX) return {std::nullopt, EINVAL};
            call.code = TARNWICK_CONTROL_STATUS_STRINGS;
            call.output_length = length;
            break;
        }
        case TARNWICK_IOCTL_BANK_SELECT:
            call.code = TARNWICK_CONTROL_BANK_SELECT;
            call.input.assign(in.begin(), in.begin() + 4);
            call.output_length = 16;
            break;
        case TARNWICK_IOCTL_BANK_SELECT_WIDE:
            // The same bank switch, answered with the whole Linux record.
            call.code = TARNWICK_CONTROL_BANK_SELECT;
            call.input.assign(in.begin(), in.begin() + 4);
            call.output_length = TARNWICK_MAP_RECORD_SIZE;
            break;
        case TARNWICK_IOCTL_SERVICE_WAIT:
            call.code = TARNWICK_CONTROL_SERVICE;
            call.output_length = TARNWICK_SERVICE_REQUEST_SIZE;
            break;
        case TARNWICK_IOCTL_SERVICE_REPLY:
            call.code = TARNWICK_CONTROL_SERVICE;
            call.input.assign(in.begin(), in.begin() + TARNWICK_SERVICE_REPLY_SIZE);
            call.output_length = 0;
            break;
        default: return {std::nullopt, ENOTTY};
    }
    return {std::move(call), 0};
}

std::vector<std::byte> encode_ioctl_reply(unsigned cmd, std::span<const std::byte> in,
                                          std::span<const std::byte> output, std::uint64_t information) {
    const std::size_t declared = (_IOC_DIR(cmd) & _IOC_READ) ? _IOC_SIZE(cmd) : 0;
    std::vector<std::byte> out(declared, std::byte{0});
    const std::size_t valid = std::min<std::size_t>(information, output.size());
    switch (cmd) {
        case TARNWICK_IOCTL_STATUS_READ:
            platform::put_le(out, 0, valid, 4);
            std::copy_n(output.begin(), std::min(valid, out.size() - 4), out.begin() + 4);
            break;
        case TARNWICK_IOCTL_BANK_SELECT:
            std::copy_n(in.begin(), 4, out.begin());
            std::copy_n(output.begin(), std::min<std::size_t>(valid, 16), out.begin() + 4);
            break;
        case TARNWICK_IOCTL_BANK_SELECT_WIDE:
            std::copy_n(in.begin(), 4, out.begin());
            std::copy_n(output.begin(), std::min<std::size_t>(valid, TARNWICK_MAP_RECORD_SIZE),
                        out.begin() + offsetof(tarnwick_bank_select_wide, record));
            break;
        default: std::copy_n(output.begin(), std::min(valid, out.size()), out.begin()); break;
    }
    return out;
}

}  // namespace tarnwick::frontend
