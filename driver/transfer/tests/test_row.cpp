/*
 * Simulates a VME back-end for tests by moving bytes between requests and one buffer in process
 * memory. A transfer decides how many VME bytes the pass may cover, shortens that at a chosen bus
 * error, then formats the bytes for a read or parses the caller's data for a write, and reports
 * how the pass ended. The hooks count their calls in the same shared state through which a test
 * sets limits and errors. Two model rows are published, alike except for their names and transfer
 * routine.
 */
#include "driver/transfer/tests/test_row.h"

#include <algorithm>

#include "driver/backends/generic/generic_backend.h"
#include "driver/transfer/offset_map.h"
#include "driver/transfer/tests/backplane_row.h"
#include "driver/transfer/text_format.h"

namespace tarnwick::transfer::testing {
namespace {

using namespace platform;
using backends::TransferRecord;
using backends::TransferResult;
using backends::VendorContext;

TestVme g_vme;

NTSTATUS first_open(VendorContext&) {
    ++g_vme.first_opens;
    return g_vme.first_open_status;
}
void last_close(VendorContext&) { ++g_vme.last_closes; }
bool open_master(VendorContext&, grammar::Request&) {
    ++g_vme.open_masters;
    return !g_vme.refuse_masters;
}
void close_master(VendorContext&, grammar::Request&) { ++g_vme.close_masters; }
bool check_master(VendorContext&, const grammar::MasterPart&) { return true; }

void transfer(VendorContext&, TransferRecord& t, const grammar::MasterPart& m, std::uint32_t, TransferResult& result) {
    ++g_vme.transfers;
    if (g_vme.during_transfer) g_vme.during_transfer();
    const bool text = m.format != grammar::DataFormat::binary;
    const std::uint64_t cell = m.format == grammar::DataFormat::pretty_print ? kPrettyLineBytes
                               : text                                        ? m.layout.bytes_per_cell
                                                                             : 1;
    const std::uint64_t unit = width_bytes(m.width);
    std::uint64_t count = t.vme_count;
    bool pending = false;
    if (g_vme.pass_limit && count > *g_vme.pass_limit) {
        // The limit is rounded down to whole cells so that it does not cut through one: a limit of
        // 10 with 4-byte cells gives a pass of 8. A limit below one cell still yields a whole
        // cell, since a pass of 0 bytes would never advance the request.
        count = std::max<std::uint64_t>(cell, *g_vme.pass_limit - *g_vme.pass_limit % cell);
        pending = count < t.vme_count;
    }
    auto address = [&](std::uint64_t i) {
        // With a single VME address the offset wraps at the access width: at width 4, bytes 0 to 7
        // land on start+0 to start+3 twice.
        return m.start + (m.single_vme_address ? i % unit : t.vme_start + i);
    };
    // Bus errors are looked for only when the file asked for error handling.
    if (m.error_handling != 0 && g_vme.bus_error_at) {
        for (std::uint64_t i = 0; i < count; ++i) {
            if (address(i) == *g_vme.bus_error_at) {
                // The index of the failing byte equals the number of good bytes before it, so an
                // error on the first byte leaves a count of 0.
                count = i;
                result.bus_error = true;
                pending = false;
                break;
            }
        }
    }
    result.bytes_done = 0;
    if (!t.write) {
        std::vector<std::uint8_t> data(count);
        for (std::uint64_t i = 0; i < count; ++i) data[i] = g_vme.at(address(i));
        format_for_read(t, m, t.file_offset, t.vme_start, data, result);
    } else {
        std::vector<std::uint8_t> out(count);
        std::size_t produced = 0, consumed = 0;
        parse_for_write(t, m, t.file_offset, out, produced, consumed);
        for (std::size_t i = 0; i < produced; ++i) g_vme.at(address(i)) = out[i];
        // Text characters and VME bytes differ in number, so after a bus error the consumed count
        // is worked out again from the bytes that were stored.
        if (result.bus_error && text)
            consumed = static_cast<std::size_t>(text_written_before_stop(t, m, produced, consumed));
        result.bytes_done = static_cast<std::uint32_t>(consumed);
    }
    result.status = result.bus_error ? STATUS_DEVICE_DATA_ERROR : (pending ? STATUS_PENDING : STATUS_SUCCESS);
}

backends::VendorOps make_ops() {
    backends::VendorOps ops = backends::generic::ops_with_init(backends::generic::Vendor_Init);
    ops.Vendor_First_Open = first_open;
    ops.Vendor_Last_Close = last_close;
    ops.Vendor_Open_Master = open_master;
    ops.Vendor_Close_Master = close_master;
    ops.Vendor_Check_Master = check_master;
    ops.Vendor_Transfer = transfer;
    return ops;
}

backends::VendorOps make_bus_ops() {
    backends::VendorOps ops = make_ops();
    ops.Vendor_Transfer = backplane_transfer;
    return ops;
}

const backends::VendorOps kOps = make_ops();
const backends::VendorOps kBusOps = make_bus_ops();
const backends::CpuModelRow kRows[] = {
    {u"TESTROW", backends::BackendKind::Generic, -1, "TEST", "TESTROW", 1, backends::InterruptVariant::Standard, false,
     &kOps},
    {u"TESTBUS", backends::BackendKind::Generic, -1, "TEST", "TESTBUS", 1, backends::InterruptVariant::Standard, false,
     &kBusOps},
};

}  // namespace

TestVme& test_vme() { return g_vme; }
std::span<const backends::CpuModelRow> test_rows() { return kRows; }

}  // namespace tarnwick::transfer::testing
