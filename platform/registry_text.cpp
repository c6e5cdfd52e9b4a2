// The registry's text form: parsing and writing the export format.
#include <cstdio>
#include <string>

#include "platform/registry.h"

namespace tarnwick::platform {
namespace {

// run() matches this against the trimmed first non-blank line exactly, case included, and
// format_registry_text writes the same constant, so what is written can be read back.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file's text as UTF-8.
std::string decode(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string units;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        return utf16_to_utf8(units);
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
}

std::vector<std::uint8_t> utf16le_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (char16_t u : utf8_to_utf16(text)) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

std::u16string utf16_units(const std::vector<std::uint8_t>& bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return units;
}

class Parser {
public:
    Parser(std::string_view text, std::string_view source) : text_(decode(text)), source_(source) {}

    RegistryKey run() {
        split_lines();
        std::size_t i = 0;
        while (i < lines_.size() && trim(lines_[i]).empty()) ++i;
        if (i == lines_.size() || trim(lines_[i]) != kHeader) {
            fail(i == lines_.size() ? lines_.size() : i + 1,
                 "\"Windows Registry Editor Version 5.00\" on the first line");
        }
        RegistryKey root;
        RegistryKey* key = nullptr;
        for (++i; i < lines_.size(); ++i) {
            const std::size_t line_no = i + 1;
            std::string_view line = trim(lines_[i]);
            if (line.empty() || line.front() == ';') continue;
            if (line.front() == '[') {
                key = key_line(root, line, line_no);
                continue;
            }
            if (line.front() != '"' && line.front() != '@') {
                fail(line_no, "a key line \"[...]\" or a value line \"name\"=...");
            }
            if (key == nullptr && !deleted_key_) fail(line_no, "a key line \"[...]\" before the first value");
            value_line(key, line, i);
        }
        return root;
    }

private:
    [[noreturn]] void fail(std::size_t line, const std::string& expected) {
        throw RegistryFormatError(std::string(source_), line, expected);
    }

    void split_lines() {
        std::size_t start = 0;
        while (start <= text_.size()) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            lines_.push_back(std::string_view(text_).substr(start, end - start));
            start = end + 1;
        }
    }

    RegistryKey* key_line(RegistryKey& root, std::string_view line, std::size_t line_no) {
        if (line.back() != ']') fail(line_no, "\"]\" at the end of the key line");
        std::string_view path = line.substr(1, line.size() - 2);
        bool remove = false;
        if (!path.empty() && path.front() == '-') {
            remove = true;
            path.remove_prefix(1);
        }
        auto parts = Registry::split_key_path(path);
        if (!parts) fail(line_no, "a key path starting with a root key such as HKEY_LOCAL_MACHINE");
        std::string relative;
        for (std::size_t k = 0; k < parts->size(); ++k) relative += (k ? "\\" : "") + (*parts)[k];
        deleted_key_ = remove;
        if (remove) {
            const std::size_t cut = relative.rfind('\\');
            RegistryKey* parent = cut == std::string::npos ? &root : root.find(relative.substr(0, cut));
            if (parent != nullptr)
                parent->remove_subkey(cut == std::string::npos ? relative : relative.substr(cut + 1));
            return nullptr;
        }
        return &root.create(relative);
    }

    // A quoted text starting at s[pos] == '"'; returns the unescaped text and
    // moves pos past the closing quote.
    std::string quoted(std::string_view s, std::size_t& pos, std::size_t line_no, const char* what) {
        std::string out;
        for (std::size_t k = pos + 1; k < s.size(); ++k) {
            if (s[k] == '\\' && k + 1 < s.size()) {
                out += s[++k];
            } else if (s[k] == '"') {
                pos = k + 1;
                return out;
            } else {
                out += s[k];
            }
        }
        fail(line_no, what);
    }

    void value_line(RegistryKey* key, std::string_view line, std::size_t& index) {
        const std::size_t line_no = index + 1;
        std::string name;
        std::size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else {
            name = quoted(line, pos, line_no, "a closing quote after the value name");
        }
        std::string_view rest = trim(line.substr(pos));
        if (rest.empty() || rest.front() != '=') fail(line_no, "\"=\" after the value name");
        rest = trim(rest.substr(1));
        if (rest == "-") {
            if (key) key->remove_value(name);
            return;
        }
        RegValue value;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t p = 0;
            std::string text = quoted(rest, p, line_no, "a closing quote at the end of the string");
            if (!trim(rest.substr(p)).empty()) fail(line_no, "nothing after the closing quote");
            value = RegValue::sz(std::move(text));
        } else if (starts_with_nocase(rest, "dword:")) {
            std::string_view digits = rest.substr(6);
            if (digits.empty() || digits.size() > 8) fail(line_no, "8 hexadecimal digits after \"dword:\"");
            std::uint32_t v = 0;
            for (char c : digits) {
                const int d = hex_digit(c);
                if (d < 0) fail(line_no, "8 hexadecimal digits after \"dword:\"");
                v = (v << 4) | static_cast<std::uint32_t>(d);
            }
            value = RegValue::dword(v);
        } else if (starts_with_nocase(rest, "hex")) {
            value = hex_value(rest, index);
        } else {
            fail(line_no, "a quoted string, dword:, hex: or hex(n): after \"=\"");
        }
        if (key) key->set_value(name, std::move(value));
    }

    RegValue hex_value(std::string_view rest, std::size_t& index) {
        const std::size_t first_line = index + 1;
        std::uint32_t type = static_cast<std::uint32_t>(RegType::Binary);
        std::string_view data;
        if (starts_with_nocase(rest, "hex:")) {
            data = rest.substr(4);
        } else if (rest.size() > 4 && rest[3] == '(') {
            const std::size_t close = rest.find(')');
            if (close == std::string_view::npos || close == 4 || close + 1 >= rest.size() || rest[close + 1] != ':') {
                fail(first_line, "hex(n): with a hexadecimal type number");
            }
            type = 0;
            for (char c : rest.substr(4, close - 4)) {
                const int d = hex_digit(c);
                if (d < 0 || type > 0x0FFFFFFF) fail(first_line, "hex(n): with a hexadecimal type number");
                type = (type << 4) | static_cast<std::uint32_t>(d);
            }
            data = rest.substr(close + 2);
        } else {
            fail(first_line, "a quoted string, dword:, hex: or hex(n): after \"=\"");
        }
        // Gather continuation lines (a trailing backslash continues the data).
        std::string joined;
        for (;;) {
            std::string_view piece = trim(data);
            if (!piece.empty() && piece.back() == '\\') {
                joined.append(piece.substr(0, piece.size() - 1));
                if (++index >= lines_.size()) fail(index, "the continued hex data on the next line");
                data = lines_[index];
                continue;
            }
            joined.append(piece);
            break;
        }
        std::vector<std::uint8_t> bytes;
        std::string_view all = joined;
        while (!trim(all).empty()) {
            all = trim(all);
            const std::size_t comma = all.find(',');
            std::string_view byte = trim(all.substr(0, comma));
            if (byte.size() != 2 || hex_digit(byte[0]) < 0 || hex_digit(byte[1]) < 0) {
                fail(index + 1, "two hexadecimal digits per byte, separated by commas");
            }
            bytes.push_back(static_cast<std::uint8_t>(hex_digit(byte[0]) * 16 + hex_digit(byte[1])));
            if (comma == std::string_view::npos) break;
            all = all.substr(comma + 1);
            if (trim(all).empty()) fail(index + 1, "two hexadecimal digits per byte, separated by commas");
        }
        return typed(type, std::move(bytes), first_line);
    }

    RegValue typed(std::uint32_t type, std::vector<std::uint8_t> bytes, std::size_t line_no) {
        auto text_of = [&](bool multi) {
            if (bytes.size() % 2 != 0) {
                fail(line_no, "an even number of bytes of UTF-16 text in hex(" + std::to_string(type) + ") data");
            }
            std::u16string units = utf16_units(bytes);
            if (!multi) {
                const auto nul = units.find(u'\0');
                return std::vector<std::string>{utf16_to_utf8(units.substr(0, nul))};
            }
            std::vector<std::string> strings;
            std::size_t start = 0;
            while (start < units.size()) {
                const auto nul = units.find(u'\0', start);
                const auto end = nul == std::u16string::npos ? units.size() : nul;
                if (end == start) break;  // the empty string that ends the list
                strings.push_back(utf16_to_utf8(units.substr(start, end - start)));
                start = end + 1;
            }
            return strings;
        };
        switch (type) {
            case static_cast<std::uint32_t>(RegType::Binary): return RegValue::binary(std::move(bytes));
            case static_cast<std::uint32_t>(RegType::Sz): return RegValue::sz(text_of(false).front());
            case static_cast<std::uint32_t>(RegType::ExpandSz): return RegValue::expand_sz(text_of(false).front());
            case static_cast<std::uint32_t>(RegType::MultiSz): return RegValue::multi_sz(text_of(true));
            case static_cast<std::uint32_t>(RegType::Dword):
                if (bytes.size() == 4) {
                    return RegValue::dword(static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                                           static_cast<std::uint32_t>(bytes[3]) << 24);
                }
                break;
            case static_cast<std::uint32_t>(RegType::Qword):
                if (bytes.size() == 8) {
                    std::uint64_t v = 0;
                    for (int k = 7; k >= 0; --k) v = (v << 8) | bytes[static_cast<std::size_t>(k)];
                    return RegValue::qword(v);
                }
                break;
            default: break;
        }
        return RegValue::raw(type, std::move(bytes));
    }

    std::string text_;
    std::string_view source_;
    std::vector<std::string_view> lines_;
    bool deleted_key_ = false;
};

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// "prefix" followed by the bytes as hex pairs, wrapped with a trailing
// backslash so that no line passes 80 columns.
std::string hex_lines(std::string prefix, const std::vector<std::uint8_t>& bytes) {
    std::string out = std::move(prefix);
    std::size_t column = out.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
        const bool last = i + 1 == bytes.size();
        if (column + 3 > 78 && !last) {
            out += "\\\n  ";
            column = 2;
        }
        out += cell;
        column += 2;
        if (!last) {
            out += ',';
            ++column;
        }
    }
    return out;
}

std::string value_text(const std::string& name, const RegValue& value) {
    std::string head = (name.empty() ? std::string("@") : quote(name)) + "=";
    char buf[32];
    // The data decides the form: a value of a known type may still carry raw
    // bytes of another length (it is then written as hex(n)).
    const auto* text = std::get_if<std::string>(&value.data);
    const auto* word = std::get_if<std::uint32_t>(&value.data);
    if (value.type == RegType::Sz && text != nullptr && text->find_first_of("\r\n") == std::string::npos) {
        return head + quote(*text);  // line breaks cannot stand in a quoted string: those go as hex(1)
    }
    if (value.type == RegType::Dword && word != nullptr) {
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(*word));
        return head + buf;
    }
    if (value.type == RegType::Binary) return hex_lines(head + "hex:", value.to_bytes());
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(value.type));
    return hex_lines(head + buf, value.to_bytes());
}

void format_key(const RegistryKey& key, const std::string& path, std::string& out) {
    out += "[" + path + "]\n";
    for (const auto& [name, value] : key.values()) out += value_text(name, value) + "\n";
    out += "\n";
    for (const auto& [name, sub] : key.subkeys()) format_key(*sub, path + "\\" + sub->name(), out);
}

}  // namespace

// The base class is built first, so the message is put together while source and expected still
// hold their text; the moves come after.
RegistryFormatError::RegistryFormatError(std::string source, std::size_t line, std::string expected)
    : std::runtime_error(source + ":" + std::to_string(line) + ": expected " + expected),
      source_(std::move(source)),
      line_(line),
      expected_(std::move(expected)) {}

std::optional<std::uint32_t> RegValue::as_dword() const {
    const auto* v = std::get_if<std::uint32_t>(&data);
    if (type == RegType::Dword && v != nullptr) return *v;
    return std::nullopt;
}

std::optional<std::uint64_t> RegValue::as_qword() const {
    const auto* v = std::get_if<std::uint64_t>(&data);
    if (type == RegType::Qword && v != nullptr) return *v;
    return std::nullopt;
}

std::optional<std::string> RegValue::as_string() const {
    const auto* v = std::get_if<std::string>(&data);
    if ((type == RegType::Sz || type == RegType::ExpandSz) && v != nullptr) return *v;
    return std::nullopt;
}

std::optional<std::vector<std::string>> RegValue::as_multi_sz() const {
    const auto* v = std::get_if<std::vector<std::string>>(&data);
    if (type == RegType::MultiSz && v != nullptr) return *v;
    return std::nullopt;
}

std::vector<std::uint8_t> RegValue::to_bytes() const {
    std::vector<std::uint8_t> out;
    if (const auto* v = std::get_if<std::uint32_t>(&data)) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(*v >> (8 * k)));
    } else if (const auto* q = std::get_if<std::uint64_t>(&data)) {
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(*q >> (8 * k)));
    } else if (const auto* s = std::get_if<std::string>(&data)) {
        out = utf16le_bytes(*s);
        out.insert(out.end(), {0, 0});
    } else if (const auto* m = std::get_if<std::vector<std::string>>(&data)) {
        for (const auto& item : *m) {
            auto b = utf16le_bytes(item);
            out.insert(out.end(), b.begin(), b.end());
            out.insert(out.end(), {0, 0});
        }
        out.insert(out.end(), {0, 0});
    } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&data)) {
        out = *b;
    }
    return out;
}

RegistryKey parse_registry_text(std::string_view text, std::string_view source) { return Parser(text, source).run(); }

std::string format_registry_text(const RegistryKey& root) {
    std::string out = std::string(kHeader) + "\n\n";
    for (const auto& [name, hive] : root.subkeys()) format_key(*hive, hive->name(), out);
    return out;
}

}  // namespace tarnwick::platform
