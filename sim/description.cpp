#include "sim/description.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace tarnwick::sim {

namespace {

// Returns a view into the caller's buffer, so the result lives no longer than the text passed in.
// The cast to unsigned char matters because std::isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool valid_name(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

}  // namespace

DescriptionError::DescriptionError(const std::string& source, size_t line, const std::string& what)
    : std::runtime_error(source + (line ? ":" + std::to_string(line) : std::string()) + ": " + what),
      source_(source),
      line_(line),
      reason_(what) {}

bool parse_number(std::string_view text, uint64_t& out) {
    text = trim(text);
    if (text.empty()) return false;
    uint64_t multiplier = 1;
    switch (std::toupper(static_cast<unsigned char>(text.back()))) {
        case 'K': multiplier = 1ull << 10; break;
        case 'M': multiplier = 1ull << 20; break;
        case 'G': multiplier = 1ull << 30; break;
        default: break;
    }
    if (multiplier != 1) text.remove_suffix(1);
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        base = 16;
        text.remove_suffix(1);
    }
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            d = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        } else {
            return false;
        }
        if (v > (~0ull - d) / base) return false;
        v = v * base + d;
    }
    if (multiplier != 1 && v > ~0ull / multiplier) return false;
    out = v * multiplier;
    return true;
}

MachineDescription parse_description(std::string_view text, std::string_view source) {
    MachineDescription d;
    d.source = std::string(source);
    size_t line_no = 0;
    Section* current = nullptr;
    bool have_machine = false;
    std::set<std::string> names;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A '#' at the start of the line or after a blank begins a comment.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
                line = line.substr(0, i);
                break;
            }
        }
        line = trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        auto fail = [&](const std::string& why) { throw DescriptionError(d.source, line_no, why); };
        if (line.front() == '[') {
            if (line.back() != ']') fail("expected ']' at the end of the section header");
            const std::string_view inner = trim(line.substr(1, line.size() - 2));
            const size_t sp = inner.find_first_of(" \t");
            const std::string word = lower(inner.substr(0, sp));
            const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : trim(inner.substr(sp));
            Section s;
            s.line = line_no;
            if (word == "machine") {
                if (!rest.empty()) fail("expected '[machine]' with nothing after 'machine'");
                if (have_machine) fail("a second [machine] section");
                have_machine = true;
                s.is_machine = true;
                s.name = "machine";
            } else if (word == "device") {
                if (rest.empty()) fail("expected a device name: '[device NAME]'");
                if (!valid_name(rest))
                    fail("device name '" + std::string(rest) + "' may hold only letters, digits, '-', '_' and '.'");
                if (!names.insert(lower(rest)).second) fail("a second device named '" + std::string(rest) + "'");
                s.name = std::string(rest);
            } else {
                fail("expected '[machine]' or '[device NAME]', found '[" + std::string(inner) + "]'");
            }
            d.sections.push_back(std::move(s));
            current = &d.sections.back();
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) fail("expected 'key = value'");
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string_view value = trim(line.substr(eq + 1));
        if (!valid_name(key)) fail("expected a key name before '='");
        if (!current) fail("'" + key + "' comes before any section; start with [machine] or [device NAME]");
        for (const auto& s : current->settings) {
            if (s.key == key) fail("'" + key + "' is set twice (first on line " + std::to_string(s.line) + ")");
        }
        current->settings.push_back(Setting{key, std::string(value), line_no});
    }
    return d;
}

std::string read_description_text(const std::filesystem::path& file) {
    // The system's reason (no such file, permission denied, a directory)
    // goes with the error.
    const auto unreadable = [&] {
        return DescriptionError(file.string(), 0, std::string("cannot be read: ") + std::strerror(errno));
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw unreadable();
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const auto error = unreadable();
            ::close(fd);
            throw error;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

MachineDescription load_description(const std::filesystem::path& file) {
    return parse_description(read_description_text(file), file.string());
}

// Keeps references, so the description and section must outlive the reader.
SectionReader::SectionReader(const MachineDescription& description, const Section& section)
    : description_(description), section_(section) {}

// Compares exactly, and the parser stored keys in lower case, so callers must pass lower-case
// names. The pointer refers into the section.
const Setting* SectionReader::find(std::string_view key) const {
    for (const auto& s : section_.settings) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

// Does not mark the key as used: a key tested here but read by no getter still fails finish().
bool SectionReader::has(std::string_view key) const { return find(key) != nullptr; }

void SectionReader::fail(std::string_view key, const std::string& reason) const {
    const Setting* s = find(key);
    throw DescriptionError(description_.source, s ? s->line : section_.line,
                           "[" + section_.name + "] " + std::string(key) + ": " + reason);
}

void SectionReader::fail_section(const std::string& reason) const {
    throw DescriptionError(description_.source, section_.line, "[" + section_.name + "] " + reason);
}

// The fallback stands in for an absent key; "name =" with nothing after it returns an empty
// string.
std::string SectionReader::text(std::string_view key, std::string_view fallback) {
    used_.insert(std::string(key));
    const Setting* s = find(key);
    return s ? s->value : std::string(fallback);
}

std::string SectionReader::required_text(std::string_view key) {
    used_.insert(std::string(key));
    const Setting* s = find(key);
    if (!s) fail_section("needs '" + std::string(key) + " = ...'");
    // A key with nothing after '=' is reported on its own line, a missing key on the section
    // header's line.
    if (s->value.empty()) fail(key, "expected a value");
    return s->value;
}

uint64_t SectionReader::number(std::string_view key, uint64_t fallback) {
    used_.insert(std::string(key));
    const Setting* s = find(key);
    if (!s) return fallback;
    uint64_t v = 0;
    if (!parse_number(s->value, v)) fail(key, "expected a number, found '" + s->value + "'");
    return v;
}

uint64_t SectionReader::required_number(std::string_view key) {
    if (!has(key)) {
        used_.insert(std::string(key));
        fail_section("needs '" + std::string(key) + " = ...'");
    }
    return number(key, 0);
}

uint64_t SectionReader::number_in(std::string_view key, uint64_t fallback, uint64_t min, uint64_t max) {
    const uint64_t v = number(key, fallback);
    // The limits apply to values from the file alone. The fallback passes unchecked, so a caller
    // may give one outside [min, max].
    if (has(key) && (v < min || v > max)) {
        std::ostringstream m;
        m << "expected a number from " << min << " to " << max << ", found " << v;
        fail(key, m.str());
    }
    return v;
}

bool SectionReader::flag(std::string_view key, bool fallback) {
    used_.insert(std::string(key));
    const Setting* s = find(key);
    if (!s) return fallback;
    const std::string v = lower(s->value);
    if (v == "yes" || v == "true" || v == "on" || v == "1") return true;
    if (v == "no" || v == "false" || v == "off" || v == "0") return false;
    fail(key, "expected yes or no, found '" + s->value + "'");
}

SectionReader::Range SectionReader::range(std::string_view key, Range fallback) {
    used_.insert(std::string(key));
    const Setting* s = find(key);
    if (!s) return fallback;
    const size_t dash = s->value.find('-');
    Range r;
    // Without a dash the || stops before either substr call. parse_number() trims, so blanks
    // around the dash are accepted, and 0x1000-0x1FFF gives first 0x1000 and last 0x1FFF. Equal
    // ends are valid and describe a single address.
    if (dash == std::string::npos || !parse_number(std::string_view(s->value).substr(0, dash), r.first) ||
        !parse_number(std::string_view(s->value).substr(dash + 1), r.last))
        fail(key, "expected FIRST-LAST, found '" + s->value + "'");
    if (r.last < r.first) fail(key, "the last address lies below the first");
    return r;
}

std::vector<uint8_t> SectionReader::bytes(std::string_view key) {
    used_.insert(std::string(key));
    const Setting* s = find(key);
    std::vector<uint8_t> out;
    if (!s) return out;
    std::istringstream in(s->value);
    std::string word;
    while (in >> word) {
        uint64_t v = 0;
        // The range test keeps the cast below from dropping high bits, as 256 would turn into 0.
        if (!parse_number(word, v) || v > 0xFF) fail(key, "expected byte values, found '" + word + "'");
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Compares by key, so a getter call for an absent key does no harm: used_ may hold more names than
// the section does.
void SectionReader::finish() {
    for (const auto& s : section_.settings) {
        if (!used_.count(s.key)) {
            throw DescriptionError(description_.source, s.line,
                                   "[" + section_.name + "] unknown setting '" + s.key + "'");
        }
    }
}

}  // namespace tarnwick::sim
