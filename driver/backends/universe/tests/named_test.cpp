// Resource names as programs write them, parsed by the grammar, mapped to
// VME ranges as the core does, and moved by the back-end: text formats,
// mapped opens and their refusals.

#include <cstring>
#include <string>

#include "driver/backends/universe/tests/named_opens.h"
#include "driver/transfer/bridge_pass.h"
#include "driver/transfer/offset_map.h"
#include "driver/transfer/text_format.h"
#include "driver/transfer/transfer_record.h"

namespace tarnwick::backends::universe::testing {
namespace {

class Named : public NamedOpens {
protected:
    using NamedOpens::NamedOpens;
    // One read or write at a file offset, as the start routine passes it.
    TransferResult pass(grammar::Request& r, std::uint32_t offset, std::string& data, bool write) {
        grammar::MasterPart& m = *r.master();
        transfer::TransferRecord t;
        t.write = write;
        t.file_offset = offset;
        t.length = static_cast<std::uint32_t>(data.size());
        t.end_offset = offset + t.length - 1;
        t.buffer = std::span(reinterpret_cast<std::byte*>(data.data()), data.size());
        t.text_state = &m.layout;
        TransferResult result;
        const auto mapped = transfer::map_range(m, t, 0);
        EXPECT_TRUE(mapped.accepted);
        if (t.length) result = transfer::move_pass(b.ctx, t, m, 0);
        return result;
    }
};

TEST_F(Named, PrettyPrintedLineShowsTheBoardsBytes) {
    auto bytes = b.memory("a32-memory").bytes();
    for (unsigned i = 0; i < 0x100; ++i) bytes[0x2000 + i] = std::byte(i * 3);
    grammar::Request* r = open_name("\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)");
    ASSERT_NE(r, nullptr);
    std::string line(81, '?');
    const TransferResult res = pass(*r, 81, line, false);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.bytes_done, 81u);
    // The same line made by the core's formatter from the board's own bytes.
    std::string want(81, '?');
    std::vector<std::uint8_t> board(16);
    std::memcpy(board.data(), bytes.data() + 0x2010, 16);
    transfer::format_text(*r->master(), 81, 16, board, std::as_writable_bytes(std::span(want)));
    EXPECT_EQ(line, want);
    EXPECT_EQ(line.substr(0, 11), "0x0000A010:");
}

TEST_F(Named, HexCellsWrittenAsTextLandAsBytes) {
    struct Case {
        const char* name;
        std::uint8_t bytes[4];
    };
    // Without swapping a cell keeps host byte order on the bus; with t(2S)
    // the 16-bit values are big-endian there, as VME boards hold them.
    const Case cases[] = {
        {"\\M\\sEa(a000#10)t(2)f(H2C)", {0xEF, 0xBE, 0x34, 0x12}},
        {"\\M\\sEa(a000#10)t(2S)f(H2C)", {0xBE, 0xEF, 0x12, 0x34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grammar::Request* r = open_name(c.name);
        ASSERT_NE(r, nullptr);
        std::string text = "BEEF, 1234, ";
        const TransferResult res = pass(*r, 0, text, true);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.bytes_done, text.size());
        auto bytes = b.memory("a32-memory").bytes();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[0x2000 + i], std::byte{c.bytes[i]}) << i;
        std::string back(12, '?');
        pass(*r, 0, back, false);
        EXPECT_EQ(back, text);
    }
}

TEST_F(Named, MappedNamesGetSegmentsOrTheirMessages) {
    struct Case {
        const char* name;
        int segment;          // -1: refused
        const char* message;  // part of the refusal
    };
    const Case cases[] = {
        {"\\V\\sIa(10#10)t(2)c(P)", 7, nullptr},
        // Segments 7 and 11 share one region, which now issues program cycles.
        {"\\V\\sSa(1000#100)t(2)", 10, nullptr},
        {"\\V\\sIa(10#10)t(2)", 6, nullptr},
        {"\\V\\sEa(a000#100)t(4)", 3, nullptr},
        // Block cycles need a general segment; the window ends at A16's last byte.
        {"\\V\\sIa(ff00#100)t(2)c(B)", 2, nullptr},
        {"\\V\\sEa(a000#100)t(4)f(P)", -1, "can only do binary formats f(B) when mapping memory."},
        {"\\V\\sEa(a000#100)t(4)i(L)", -1, "Bus release locks availble only using VME through FileIO"},
        {"\\V\\sEa(a000#100)", -1, "mapping with swapping can only happen with 8 byte maximum transfers."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.said.clear();
        grammar::Request* r = open_name(c.name);
        if (c.segment < 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_TRUE(b.said_text(c.message)) << (b.said.empty() ? "nothing said" : b.said.back());
            continue;
        }
        ASSERT_NE(r, nullptr) << (b.said.empty() ? "nothing said" : b.said.back());
        EXPECT_EQ(master_segment(b.ctx, *r), c.segment);
        // The PCI address lands in the segment's image at the right offset.
        const Segment& s = b.state().segments[static_cast<unsigned>(c.segment)];
        EXPECT_EQ(master_physical_address(b.ctx, *r), s.pci_base + (r->master()->start - s.vme_base));
    }
}

// A mapped window holding the board's swap hardware with swapping on swaps
// every master cycle, file transfers' too: a file asking for the same
// swapping has its bytes swapped once (by the hardware, programmed I/O and
// DMA alike), and one asking for none is refused while the window is open.
class NamedOnSwapHardware : public Named {
protected:
    NamedOnSwapHardware() : Named("VMIVME7750") {}
};

TEST_F(NamedOnSwapHardware, FilesAndAMappedWindowShareTheSwapHardware) {
    auto bytes = b.memory("a32-memory").bytes();
    grammar::Request* window = open_name("\\V\\sEa(a000#100)t(4S)");
    ASSERT_NE(window, nullptr) << (b.said.empty() ? "nothing said" : b.said.back());
    for (const char* name : {"\\M\\sEa(a000#10)t(4S)f(B)", "\\M\\sEa(a000#10)t(4S)i(MS)f(B)"}) {
        SCOPED_TRACE(name);
        std::memset(bytes.data() + 0x2000, 0, 8);
        grammar::Request* file = open_name(name);
        ASSERT_NE(file, nullptr) << (b.said.empty() ? "nothing said" : b.said.back());
        std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08";
        EXPECT_EQ(pass(*file, 0, data, true).status, 0);
        const std::uint8_t want[8] = {4, 3, 2, 1, 8, 7, 6, 5};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[0x2000 + i], std::byte{want[i]}) << i;
        std::string back(8, '?');
        EXPECT_EQ(pass(*file, 0, back, false).status, 0);
        EXPECT_EQ(back, "\x01\x02\x03\x04\x05\x06\x07\x08");
        close_name(file);
    }
    grammar::Request* plain = open_name("\\M\\sEa(a000#10)t(4)f(B)");
    ASSERT_NE(plain, nullptr);
    std::string data = "\x11\x22\x33\x44";
    b.said.clear();
    EXPECT_NE(pass(*plain, 0, data, true).status, 0);
    EXPECT_TRUE(b.said_text("Parameter error: The byte swapping hardware is in use in an incompatible mode."));
    EXPECT_EQ(bytes[0x2000], std::byte{4});  // nothing reached VME
    // Once the window has closed the hardware swaps nothing.
    close_name(window);
    EXPECT_EQ(pass(*plain, 0, data, true).status, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[0x2000 + i], std::byte(0x11 * (i + 1))) << i;
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing
