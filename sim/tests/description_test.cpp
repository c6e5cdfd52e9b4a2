#include <gtest/gtest.h>

#include "sim/tests/test_machines.h"

namespace tarnwick::sim {
namespace {

using testing::machine_from;

TEST(Description, NumbersInEveryNotation) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {{"42", true, 42},
                 {"0x2A", true, 42},
                 {"2Ah", true, 42},
                 {"256M", true, 256ull << 20},
                 {"0x10K", true, 16 << 10},
                 {"1G", true, 1ull << 30},
                 {"", false, 0},
                 {"A0000", false, 0},
                 {"0x", false, 0},
                 {"12q", false, 0},
                 {"18446744073709551616", false, 0},
                 {"17179869184G", false, 0}};
    for (const auto& c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(parse_number(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Description, MalformedTextNamesTheLineAndWhatWasExpected) {
    struct Case {
        const char* text;
        size_t line;
        const char* reason;
    } cases[] = {
        {"ram = 1M\n", 1, "'ram' comes before any section; start with [machine] or [device NAME]"},
        {"[machine]\n\nram 1M\n", 3, "expected 'key = value'"},
        {"[machine\n", 1, "expected ']' at the end of the section header"},
        {"[machine]\n[machine]\n", 2, "a second [machine] section"},
        {"[board x]\n", 1, "expected '[machine]' or '[device NAME]', found '[board x]'"},
        {"[device]\n", 1, "expected a device name: '[device NAME]'"},
        {"[device a]\n[device A]\n", 2, "a second device named 'A'"},
        {"[machine]\nram = 1M\n# note\nram = 2M\n", 4, "'ram' is set twice (first on line 2)"},
        {"[device a b]\n", 1, "device name 'a b' may hold only letters, digits, '-', '_' and '.'"},
        {"[machine]\n = 3\n", 2, "expected a key name before '='"},
        {"[machine]  # the machine\nram # = 1M\n", 2, "expected 'key = value'"},
    };
    for (const auto& c : cases) {
        try {
            parse_description(c.text, "m.txt");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const DescriptionError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_EQ(e.reason(), c.reason) << c.text;
            EXPECT_EQ(std::string(e.what()), "m.txt:" + std::to_string(c.line) + ": " + c.reason);
        }
    }
}

TEST(Description, BadSettingsFailTheBuildAtTheirLine) {
    struct Case {
        const char* text;
        size_t line;
        const char* reason;
    } cases[] = {
        {"[device x]\nkind = host-bridge\n", 1, "expected a [machine] section"},
        {"[machine]\nram = lots\n", 2, "[machine] ram: expected a number, found 'lots'"},
        {"[machine]\nram = 1K\n", 2, "[machine] ram: expected a number from 1048576 to 68719476736, found 1024"},
        {"[machine]\nrom = 1M\n", 2, "[machine] unknown setting 'rom'"},
        {"[machine]\npci_io = 0x1000-0x20000\n", 2, "[machine] pci_io: I/O ports end at 0xFFFF"},
        {"[machine]\npci_memory = 0xF0000000-0xE0000000\n", 2,
         "[machine] pci_memory: the last address lies below the first"},
        {"[machine]\n[device d]\nslot = 3\n", 2, "[d] needs 'kind = ...'"},
        {"[machine]\n[device d]\nkind = flux\n", 3,
         "[d] kind: unknown device kind 'flux' (known: host-bridge, memory, pci-bridge, pci-device, "
         "port-registers, reserved, reserved-ports, rom)"},
        {"[machine]\n[device d]\nkind = pci-device\nvendor = 1\nbar0 = mem32:3K\n", 5,
         "[d] bar0: the size must be a power of two of at least 16 bytes"},
        {"[machine]\n[device d]\nkind = pci-device\nvendor = 1\nbar0 = rom:4K\n", 5,
         "[d] bar0: expected mem32:SIZE, mem64:SIZE or io:SIZE, found 'rom:4K'"},
        {"[machine]\n[device d]\nkind = pci-device\nvendor = 1\nbar4 = mem64:4K\nbar5 = io:4\n", 6,
         "[d] bar5: holds the upper half of bar4"},
        {"[machine]\n[device d]\nkind = pci-device\n", 2, "[d] needs 'vendor = ...'"},
        {"[machine]\n[device d]\nkind = pci-device\nvendor = 1\nirq = 24\npin = 1\n", 5,
         "[d] irq: expected a number from 0 to 23, found 24"},
        {"[machine]\n[device d]\nkind = pci-device\nvendor = 1\nirq = 9\n", 5,
         "[d] irq: the device has no interrupt pin (set pin = 1..4)"},
        {"[machine]\n[device d]\nkind = pci-device\nvendor = 1\nslot = 32\n", 5,
         "[d] slot: expected a number from 0 to 31, found 32"},
        {"[machine]\n[device d]\nkind = pci-device\nvendor = 1\nbus = 4\n", 2,
         "[d] PCI bus 4 has no bridge leading to it"},
        {"[machine]\n[device a]\nkind = host-bridge\n[device b]\nkind = host-bridge\n", 4,
         "[b] PCI bus 0 device 0 function 0 is already taken"},
        {"[machine]\n[device r]\nkind = rom\nbase = 0xE0000\n", 2, "[r] needs 'size = ...'"},
        {"[machine]\n[device r]\nkind = rom\nbase = 0xE0000\nsize = 2\ncontents = 1 2 3\n", 6,
         "[r] contents: more bytes than the device holds"},
        {"[machine]\n[device p]\nkind = port-registers\nbase = 0xFFFF\nsize = 2\n", 5,
         "[p] size: the range runs past the end of its space"},
        {"[machine]\n[device p]\nkind = memory\nbase = 0xD0000\nsize = 16\ncolour = red\n", 6,
         "[p] unknown setting 'colour'"},
    };
    for (const auto& c : cases) {
        try {
            machine_from(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const DescriptionError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_EQ(e.reason(), c.reason) << c.text;
        }
    }
}

TEST(Description, WindowsLineEndsAndAByteOrderMarkAreAccepted) {
    // The first three bytes are the UTF-8 byte order mark, which must be dropped before the
    // section header can be recognised. The carriage return must go too, or it would end up in the
    // value after "2M".
    const auto d = parse_description("\xEF\xBB\xBF[machine]\r\nram = 2M\r\n", "t");
    ASSERT_EQ(d.sections.size(), 1u);
    ASSERT_EQ(d.sections[0].settings.size(), 1u);
    EXPECT_EQ(d.sections[0].settings[0].value, "2M");
    EXPECT_EQ(d.sections[0].settings[0].line, 2u);
}

TEST(Description, TheBuiltInMachineIsAPcWithRamAndAHostBridge) {
    auto m = Machine::build_default();
    EXPECT_EQ(m->cpu_model(), "GENERIC");
    EXPECT_EQ(m->ram().size(), 256ull << 20);
    uint32_t cls = 0;
    // The dword at offset 8 holds the revision in its low byte and the class code in the upper
    // three, hence the shift by 8 below.
    ASSERT_EQ(m->pci().config_read({0, 0, 0}, 8, 4, cls), hal::PciConfigResult::ok);
    EXPECT_EQ(cls >> 8, 0x060000u);  // host bridge class
    EXPECT_EQ(m->pci().buses(), std::vector<uint32_t>{0});
    // DMA buffers come from the OS part of RAM; the top 64 MB stay free.
    const auto dma = m->dma_ram();
    ASSERT_EQ(dma.size(), 1u);
    // The range starts at 1 MB and ends at 256 - 64 = 192 MB, so its length is 191 MB.
    EXPECT_EQ(dma[0], (hal::AddressRange{0x100000, (192u << 20) - 0x100000}));
    // Nothing else on the bus: the machine has no VME bridge.
    for (uint32_t dev = 1; dev < 32; ++dev) {
        uint32_t v = 0;
        EXPECT_EQ(m->pci().config_read({0, dev, 0}, 0, 4, v), hal::PciConfigResult::no_device) << dev;
    }
}

TEST(Description, LaterCodeAddsDeviceKinds) {
    DeviceKinds kinds = standard_device_kinds();
    struct Lamp final : Device {
        StorageBlock port{1};
    };
    kinds.add("lamp", [](Machine& m, SectionReader& s) {
        const uint64_t port = s.required_number("port");
        // The machine takes ownership of the lamp before its port is registered, because a port
        // decoder keeps only a pointer to its target.
        auto& lamp = m.add_device(s.name(), std::make_unique<Lamp>());
        m.add_port_range(hal::AddressRange{port, 1}, lamp.port);
    });
    auto m = Machine::build(parse_description("[machine]\n[device pass]\nkind = lamp\nport = 0x219\n", "t"), kinds);
    m->ports().out(0x219, 1, 2);
    EXPECT_EQ(m->ports().in(0x219, 1), 2u);
    EXPECT_NE(m->find_device("pass"), nullptr);
}

}  // namespace
}  // namespace tarnwick::sim

namespace tarnwick::sim {
namespace {

TEST(Description, TheExampleMachineFileBuilds) {
    auto m = Machine::build(load_description(std::string(TARNWICK_MACHINES_DIR) + "/example.machine"),
                            standard_device_kinds());
    // The expected values from here on mirror the settings in example.machine, so an edit there
    // must be matched here.
    EXPECT_EQ(m->config().name, "Example PC");
    // Reads are little-endian: 3556h means byte 56h at E0000h and 35h at E0001h.
    EXPECT_EQ(m->memory().read(0xE0000, 2), 0x3556u);
    EXPECT_EQ(m->ports().in(0x219, 1), 3u);
    uint32_t id = 0;
    ASSERT_EQ(m->pci().config_read({1, 1, 0}, 0, 4, id), hal::PciConfigResult::ok);
    // Vendor ID 7A57h is in the low half, device ID 0100h in the high half.
    EXPECT_EQ(id, 0x01007A57u);
    uint32_t line = 0;
    m->pci().config_read({1, 1, 0}, 0x3C, 1, line);
    EXPECT_EQ(line, 10u);
    const auto dma = m->dma_ram();
    ASSERT_FALSE(dma.empty());
    EXPECT_EQ(dma.back().end(), 96u << 20);
    EXPECT_THROW(load_description("/nonexistent/machine"), DescriptionError);
}

}  // namespace
}  // namespace tarnwick::sim
