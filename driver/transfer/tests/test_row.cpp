#include "driver/transfer/tests/test_row.h"

#include <algorithm>

#include "driver/backends/generic/generic_backend.h"
#include "driver/transfer/offset_map.h"
#include "driver/transfer/tests/backplane_row.h"
#include "driver/transfer/text_format.h"
#include "driver/transfer/transfer_record.h"

namespace tarnwick::transfer::testing {
namespace {

using namespace platform;
using backends::TransferResult;
using backends::VendorContext;
using backends::VmeTransfer;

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

TransferResult transfer(VendorContext&, const VmeTransfer& t, const grammar::MasterPart& m, std::uint32_t) {
    ++g_vme.transfers;
    if (g_vme.during_transfer) g_vme.during_transfer();
    TransferResult result;
    const bool text = m.format != grammar::DataFormat::binary;
    const std::uint64_t cell = m.format == grammar::DataFormat::pretty_print ? kPrettyLineBytes
                               : text                                        ? m.layout.bytes_per_cell
                                                                             : 1;
    const std::uint64_t unit = width_bytes(m.width);
    std::uint64_t count = t.data.size();
    bool pending = false;
    if (g_vme.pass_limit && count > *g_vme.pass_limit) {
        count = std::max<std::uint64_t>(cell, *g_vme.pass_limit - *g_vme.pass_limit % cell);
        count = std::min<std::uint64_t>(count, t.data.size());
        pending = count < t.data.size();
    }
    auto address = [&](std::uint64_t i) { return m.start + (m.single_vme_address ? i % unit : t.vme_start + i); };
    // Bus errors are looked for only when the file asked for error handling.
    if (m.error_handling != 0 && g_vme.bus_error_at) {
        for (std::uint64_t i = 0; i < count; ++i) {
            if (address(i) == *g_vme.bus_error_at) {
                count = i;
                result.bus_error = true;
                pending = false;
                break;
            }
        }
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::byte& b = t.data[i];
        if (t.write)
            g_vme.at(address(i)) = std::to_integer<std::uint8_t>(b);
        else
            b = std::byte{g_vme.at(address(i))};
    }
    result.bytes_done = static_cast<std::uint32_t>(count);
    result.status = result.bus_error ? STATUS_DEVICE_DATA_ERROR : (pending ? STATUS_PENDING : STATUS_SUCCESS);
    return result;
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
