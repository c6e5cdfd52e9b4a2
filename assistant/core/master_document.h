#pragma once
// The master access document (`MasterFormDoc`, files *.vme): every choice
// needed to reach one VME range through reads and writes of a resource
// file.  The stored fields are listed in the order of the file; radio
// choices are numbered from 0 in the order of their page's controls, so a
// Yes/No pair stores 0 for Yes and 1 for No.

#include <cstdint>
#include <string>

namespace tarnwick::assistant {

inline constexpr std::int32_t kMasterFileVersion = 4;
inline constexpr int kBroadcastSlots = 21;

// Choices of the fields that name the resource.
enum MasterSpace : std::int32_t { kSpaceA16, kSpaceA24, kSpaceA32, kSpaceA64, kSpaceCrCsr, kSpaceUserAm };
enum MasterEngine : std::int32_t { kEngineDma, kEngineProgrammed, kEngineDmaSingleAddress };
enum MasterWidth : std::int32_t { kWidthD8, kWidthD16, kWidthD32, kWidthD64, kWidthHighest };
// Transfer types 7-9 are the broadcast ones.
inline constexpr std::int32_t kFirstBroadcastType = 7;
inline constexpr std::int32_t kTransferTypes = 10;
// Bits of the bus error handling field.
inline constexpr std::int32_t kErrorLogStop = 1 << 0;
inline constexpr std::int32_t kErrorWindowMessage = 1 << 1;
inline constexpr std::int32_t kErrorDeviceData = 1 << 2;

struct MasterDocument {
    // Stored fields: the number after each is its place in the file.
    std::int32_t version = kMasterFileVersion;  // 1
    std::int32_t space = kSpaceA32;             // 2
    std::int32_t user_am = 0;                   // 3  code for kSpaceUserAm
    std::int32_t start = 0;                     // 4
    std::int32_t address_hex = 1;               // 5  0 decimal, 1 hexadecimal figures
    std::int32_t by_count = 0;                  // 6  0 thru, 1 count
    std::int32_t thru = 1;                      // 7  last byte included
    std::int32_t count = 1;                     // 8
    std::int32_t data_cycles = 1;               // 9  0 program, 1 data
    std::int32_t posted_writes = 0;             // 10 0 coupled, 1 posted
    std::int32_t transfer_type = 0;             // 11 0-9 in list order
    std::int32_t width = kWidthD32;             // 12
    std::int32_t byte_swap = 1;                 // 13 0 Yes, 1 No
    std::int32_t alignment = 1;                 // 14 0 Yes (all aligned), 1 No
    std::int32_t read_cycle = 0;                // 15 0 non-privileged, 1 supervisory, 2 disabled
    std::int32_t read_permission = 1;           // 16 0 any, 1 process, 2 thread, 3 no I/O, 4 kernel, 5 debugger
    std::int32_t write_cycle = 0;               // 17
    std::int32_t write_permission = 1;          // 18
    std::int32_t debugger_access = 0;           // 19 0 Yes, 1 No
    std::int32_t bus_hex = 1;                   // 20 0 decimal, 1 hexadecimal bus figures
    std::int32_t engine = kEngineProgrammed;    // 21
    std::int32_t bus_release = 3;               // 22 0-7: D Q B S L AL R AR
    std::int32_t cycles_limited = 1;            // 23 0 unlimited, 1 limit to
    std::int32_t cycle_limit = 2048;            // 24
    std::int32_t conversion = 0;                // 25 0 binary, 1 pretty, 2 signed, 3 unsigned, 4 hex
    std::int32_t cell_bytes = 0;                // 26 0 one, 1 two, 2 four, 3 eight
    std::int32_t separator = 2;                 // 27 0 none, 1 blank, 2 comma and blank
    std::int32_t rows_limited = 1;              // 28 0 unlimited, 1 line break after
    std::int32_t columns = 80;                  // 29
    std::int32_t timed_operation = 0;           // 30 0 stopped, 1 read every, 2 write every
    std::int32_t read_interval = 5;             // 31 seconds
    std::int32_t write_interval = 5;            // 32 seconds
    std::uint8_t fair_requests = 0;             // 33 0 demand, 1 fair
    std::int32_t request_level = 3;             // 34
    std::int32_t test_bytes = 0;                // 35
    std::int32_t test_dwords = 0;               // 36
    std::int32_t test_qwords = 0;               // 37
    std::int32_t test_words = 0;                // 38
    std::int32_t test_passes = 1;               // 39
    std::int32_t test_reading = 0;              // 40
    std::int32_t test_writing = 0;              // 41
    std::int32_t seek_mode = 0;                 // 42 0 normal, 1 infinite, 2 offset reset
    std::int32_t error_bits = 0;                // 43 kError* bits
    std::int32_t window_message = 0;            // 44
    std::string registry_key;                   // 45 (UTF-8)
    std::int32_t single_address = 0;            // 46
    std::uint64_t single_value = 0;             // 47
    std::uint8_t rmw = 0;                       // 48 0 normal, 1 ADOH and RMW
    std::uint8_t retain_swap = 0;               // 49
    std::uint64_t rmw_compare = 0;              // 50
    std::uint64_t rmw_enable = 0;               // 51
    std::uint64_t rmw_swap = 0;                 // 52
    std::uint64_t fill_value = 0;               // 53
    std::int32_t sub_from = 0;                  // 54
    std::int32_t sub_through = 0;               // 55
    std::int32_t slot_mask = 0;                 // 56 bit n-1 for slot n
    std::int32_t prefetch = 0;                  // 57 0 none, 1 64, 2 128, 3 258, 4 512 bytes, 5 best

    // The data window's text (UTF-8, CRLF line ends), stored after the fields.
    std::string data_text;

    // Not stored: the resource filename last built and whether the document
    // changed since it was loaded or saved.
    std::string resource_name;
    bool modified = false;

    friend bool operator==(const MasterDocument&, const MasterDocument&) = default;
};

// Calls f(number, field) for each stored field in file order; `field` is an
// std::int32_t, std::uint8_t, std::uint64_t or std::string lvalue.
template <class Document, class F>
void for_each_master_field(Document& d, F&& f) {
    f(1, d.version), f(2, d.space), f(3, d.user_am), f(4, d.start), f(5, d.address_hex), f(6, d.by_count);
    f(7, d.thru), f(8, d.count), f(9, d.data_cycles), f(10, d.posted_writes), f(11, d.transfer_type);
    f(12, d.width), f(13, d.byte_swap), f(14, d.alignment), f(15, d.read_cycle), f(16, d.read_permission);
    f(17, d.write_cycle), f(18, d.write_permission), f(19, d.debugger_access), f(20, d.bus_hex);
    f(21, d.engine), f(22, d.bus_release), f(23, d.cycles_limited), f(24, d.cycle_limit), f(25, d.conversion);
    f(26, d.cell_bytes), f(27, d.separator), f(28, d.rows_limited), f(29, d.columns), f(30, d.timed_operation);
    f(31, d.read_interval), f(32, d.write_interval), f(33, d.fair_requests), f(34, d.request_level);
    f(35, d.test_bytes), f(36, d.test_dwords), f(37, d.test_qwords), f(38, d.test_words), f(39, d.test_passes);
    f(40, d.test_reading), f(41, d.test_writing), f(42, d.seek_mode), f(43, d.error_bits);
    f(44, d.window_message), f(45, d.registry_key), f(46, d.single_address), f(47, d.single_value);
    f(48, d.rmw), f(49, d.retain_swap), f(50, d.rmw_compare), f(51, d.rmw_enable), f(52, d.rmw_swap);
    f(53, d.fill_value), f(54, d.sub_from), f(55, d.sub_through), f(56, d.slot_mask), f(57, d.prefetch);
}

}  // namespace tarnwick::assistant
