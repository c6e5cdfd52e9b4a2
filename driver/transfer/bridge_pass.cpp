#include "driver/transfer/bridge_pass.h"

#include <algorithm>
#include <vector>

#include "driver/backends/cpu_model_row.h"
#include "driver/transfer/text_format.h"

namespace tarnwick::transfer {
namespace {

using backends::TransferResult;
using backends::VmeTransfer;
using grammar::FormatLayout;
using grammar::MasterPart;
using platform::STATUS_PENDING;
using platform::STATUS_SUCCESS;

std::span<std::uint8_t> as_bytes(std::span<std::byte> s) {
    return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}

// The caller's part of the buffer this pass may use.
std::span<std::byte> caller_bytes(const TransferRecord& pass) {
    return pass.buffer.first(std::min<std::size_t>(pass.buffer.size(), pass.length));
}

TransferResult vendor_transfer(backends::VendorContext& vendor, const TransferRecord& pass, const MasterPart& master,
                               std::span<std::byte> data, std::uint32_t packet_done) {
    TransferResult result =
        vendor.ops().Vendor_Transfer(vendor, VmeTransfer{pass.write, pass.vme_start, data}, master, packet_done);
    result.bytes_done = static_cast<std::uint32_t>(std::min<std::size_t>(result.bytes_done, data.size()));
    return result;
}

TransferResult read_text(backends::VendorContext& vendor, const TransferRecord& pass, const MasterPart& master,
                         std::uint32_t packet_done) {
    std::vector<std::byte> raw(pass.vme_count);
    TransferResult result = vendor_transfer(vendor, pass, master, raw, packet_done);
    const std::span<std::uint8_t> moved = as_bytes(std::span(raw)).first(result.bytes_done);
    result.bytes_done =
        static_cast<std::uint32_t>(format_text(master, pass.file_offset, pass.vme_start, moved, caller_bytes(pass)));
    return result;
}

// A text write that stopped early (a bus error): of the `consumed`
// characters, only those of the cells whose bytes reached VME (`reached`
// bytes from the pass's start) count; the first cell may have begun in an
// earlier write.  The partial value is dropped, since the value begun after
// them will never be written.
std::uint64_t text_written_before_stop(const MasterPart& master, FormatLayout& state, std::uint64_t file_offset,
                                       std::uint64_t reached, std::uint64_t consumed) {
    const std::uint64_t cpc = master.layout.chars_per_cell, bpc = master.layout.bytes_per_cell;
    const std::uint64_t chars = bpc ? reached / bpc * cpc : 0, lead = cpc ? file_offset % cpc : 0;
    state.partial_value = 0;
    state.partial_negative = false;
    state.partial_present = false;
    return std::min(consumed, chars > lead ? chars - lead : 0);
}

TransferResult write_text(backends::VendorContext& vendor, TransferRecord& pass, const MasterPart& master,
                          std::uint32_t packet_done) {
    FormatLayout scratch = master.layout;
    FormatLayout& state = pass.text_state ? *pass.text_state : scratch;
    const FormatLayout before = state;
    const std::span<const std::byte> text = caller_bytes(pass);
    std::vector<std::byte> raw(pass.vme_count);
    const ParseResult parsed = parse_text(master, state, pass.file_offset, text, as_bytes(std::span(raw)));
    TransferResult result = vendor_transfer(vendor, pass, master, std::span(raw).first(parsed.produced), packet_done);
    std::uint64_t chars = parsed.consumed;
    if (result.status == STATUS_PENDING && !result.bus_error) {
        // The rest is resumed: only the text of the cells that moved counts,
        // and the partial value is what it was after them.
        state = before;
        chars = parse_text(master, state, pass.file_offset, text, as_bytes(std::span(raw)).first(result.bytes_done))
                    .consumed;
    } else if (result.status != STATUS_SUCCESS) {
        chars = text_written_before_stop(master, state, pass.file_offset, result.bytes_done, parsed.consumed);
    }
    result.bytes_done = static_cast<std::uint32_t>(chars);
    return result;
}

}  // namespace

TransferResult move_pass(backends::VendorContext& vendor, TransferRecord& pass, const MasterPart& master,
                         std::uint32_t packet_done) {
    if (master.format != grammar::DataFormat::binary)
        return pass.write ? write_text(vendor, pass, master, packet_done)
                          : read_text(vendor, pass, master, packet_done);
    const std::span<std::byte> caller = caller_bytes(pass);
    return vendor_transfer(vendor, pass, master, caller.first(std::min<std::uint64_t>(caller.size(), pass.vme_count)),
                           packet_done);
}

}  // namespace tarnwick::transfer
