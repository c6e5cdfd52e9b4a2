// The machine description file: what the simulated machine is made of.
//
//   # comment (also ';' at the start of a line)
//   ram = 256M   # a '#' after a blank starts a comment too
//   [machine]
//   cpu_model = GENERIC
//   ram = 256M
//
//   [device host]
//   kind = host-bridge
//   slot = 0
//
// One [machine] section and any number of [device NAME] sections, each a
// list of `key = value` lines.  Every device names its kind; the kind's
// factory (device_kinds.h) reads the rest.  Numbers are decimal, 0x-prefixed
// hex or h-suffixed hex, optionally with a K, M or G multiplier (1024-based);
// ranges are FIRST-LAST (inclusive).  Errors name the file and line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::sim {

class DescriptionError : public std::runtime_error {
public:
    DescriptionError(const std::string& source, size_t line, const std::string& what);
    const std::string& source() const { return source_; }
    size_t line() const { return line_; }
    const std::string& reason() const { return reason_; }

private:
    std::string source_;
    size_t line_;
    std::string reason_;
};

struct Setting {
    std::string key;
    std::string value;
    size_t line = 0;
};

struct Section {
    bool is_machine = false;  // [machine]; otherwise [device NAME]
    std::string name;
    size_t line = 0;
    std::vector<Setting> settings;
};

struct MachineDescription {
    std::string source;  // file name, for messages
    std::vector<Section> sections;
};

// Parses the text; throws DescriptionError.
MachineDescription parse_description(std::string_view text, std::string_view source = "machine");
// Reads and parses a file; throws DescriptionError (also when it cannot be read).
MachineDescription load_description(const std::filesystem::path& file);
// The text of a description file (throws DescriptionError with the
// system's reason when it cannot be read).
std::string read_description_text(const std::filesystem::path& file);

// Parses a number as described above; false when it is not one.
bool parse_number(std::string_view text, uint64_t& out);

// Typed reading of one section's settings.  Every getter marks its key as
// used; finish() rejects keys nobody asked for (misspellings).  Errors carry
// the line of the offending setting (or of the section header).
class SectionReader {
public:
    SectionReader(const MachineDescription& description, const Section& section);

    const std::string& name() const { return section_.name; }
    bool has(std::string_view key) const;
    std::string text(std::string_view key, std::string_view fallback);
    std::string required_text(std::string_view key);
    uint64_t number(std::string_view key, uint64_t fallback);
    uint64_t required_number(std::string_view key);
    // A number that must lie in [min, max].
    uint64_t number_in(std::string_view key, uint64_t fallback, uint64_t min, uint64_t max);
    bool flag(std::string_view key, bool fallback);  // yes/no, true/false, on/off, 1/0
    // FIRST-LAST, inclusive; first <= last.
    struct Range {
        uint64_t first = 0;
        uint64_t last = 0;
    };
    Range range(std::string_view key, Range fallback);
    // Whitespace-separated numbers (each 0..255).
    std::vector<uint8_t> bytes(std::string_view key);

    // Throws for the first setting that no getter asked for.
    void finish();

    [[noreturn]] void fail(std::string_view key, const std::string& reason) const;
    [[noreturn]] void fail_section(const std::string& reason) const;

private:
    const Setting* find(std::string_view key) const;

    const MachineDescription& description_;
    const Section& section_;
    std::set<std::string> used_;
};

}  // namespace tarnwick::sim
