#pragma once
// The Linux ioctl numbers of tarnwick.h and the driver's device controls
// behind them: what goes in, how long the output is, and what goes back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::frontend {

struct ControlCall {
    std::uint32_t code = 0;           // the driver's control code
    std::vector<std::byte> input;     // the control's input bytes
    std::uint32_t output_length = 0;  // the control's output length
};

struct DecodedIoctl {
    std::optional<ControlCall> call;  // empty: refused with `error`
    int error = 0;
};

// cmd with the bytes FUSE copied in (as many as the number declares).
DecodedIoctl decode_ioctl(unsigned cmd, std::span<const std::byte> in, std::size_t out_size);

// The bytes to copy back to the caller (exactly out_size of cmd) after the
// driver produced `output` (its first `information` bytes are valid).
std::vector<std::byte> encode_ioctl_reply(unsigned cmd, std::span<const std::byte> in,
                                          std::span<const std::byte> output, std::uint64_t information);

}  // namespace tarnwick::frontend
