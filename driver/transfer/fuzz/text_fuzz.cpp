// Fuzzes the text formats: written text of any content at any offset must
// parse without touching memory outside its buffers, and the text a read
// produces for any bytes must parse back to the same bytes.
//
// Input: byte 0 picks the format, bytes 1-2 the file offset, the rest is
// both the text to parse and the VME bytes to format.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/grammar/parse.h"
#include "driver/transfer/text_format.h"

namespace {

using namespace tarnwick;

struct Quiet final : grammar::ParseHooks {
    void report(std::string_view, int, std::uint32_t, std::string_view) override {}
    bool check_master_access(const grammar::Request&, const grammar::MasterPart&) override { return true; }
    bool vendor_check_master(const grammar::MasterPart&) override { return true; }
    platform::NTSTATUS vendor_control(std::uint32_t, std::uint32_t, std::uint32_t*) override { return 0; }
    std::int32_t clock_increment() override { return 100000; }
};

const std::array<const char*, 13> kFormats = {"f(P)",  "f(B)",   "f(D1)", "f(D2C)",    "f(D4S)",    "f(D8)", "f(S1S)",
                                              "f(S2)", "f(S8C)", "f(H1)", "f(H2CR20)", "f(H4SR40)", "f(H8C)"};

grammar::MasterPart master(std::size_t index) {
    Quiet hooks;
    grammar::Request r;
    r.set_name(std::string("\\M\\sEa(0#1000)") + kFormats[index % kFormats.size()]);
    if (grammar::open_name(r, hooks) != grammar::OpenNameResult::accepted || !r.master()) std::abort();
    return *r.master();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const grammar::MasterPart m = master(data[0]);
    const std::uint64_t offset = data[1] | (std::uint64_t{data[2]} << 8);
    const std::span<const std::uint8_t> rest(data + 3, size - 3);

    // Any text parses within its buffers.
    grammar::FormatLayout state = m.layout;
    std::vector<std::uint8_t> out(rest.size() / 2 + 1);
    const auto text = std::as_bytes(rest);
    const transfer::ParseResult r = transfer::parse_text(m, state, offset, text, out);
    if (r.consumed > text.size() || r.produced > out.size()) std::abort();

    // Text from any offset, with data starting anywhere in a cell or line,
    // stays inside the output.
    std::vector<std::byte> window(data[1] % 200);
    const std::size_t shown = transfer::format_text(m, offset, data[2], rest, window);
    if (shown > window.size()) std::abort();
    if (m.format == grammar::DataFormat::pretty_print) return 0;  // read-only format

    // Formatting whole cells from offset 0 and parsing the text gives the bytes back.
    const std::size_t cell = m.layout.bytes_per_cell;
    const std::size_t whole = rest.size() - rest.size() % cell;
    std::vector<std::byte> formatted(whole / cell * m.layout.chars_per_cell + 1);
    const std::size_t n = transfer::format_text(m, 0, 0, rest.first(whole), formatted);
    grammar::FormatLayout fresh = m.layout;
    std::vector<std::uint8_t> back(whole);
    const transfer::ParseResult again =
        transfer::parse_text(m, fresh, 0, std::span<const std::byte>(formatted).first(n), back);
    if (again.produced != whole || !std::equal(back.begin(), back.end(), rest.begin())) std::abort();
    return 0;
}
