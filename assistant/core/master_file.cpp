#include "assistant/core/master_file.h"

#include <type_traits>

#include "assistant/core/log_document.h"
#include "platform/le_fields.h"

namespace tarnwick::assistant {

namespace {

// The last stored field of each version.
int last_field(std::int32_t version) { return version == 1 ? 55 : version == 2 ? 52 : 57; }

std::string utf8_to_latin1(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size() && (c & 0x1F) <= 3) {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            i += 2;
        } else {
            // A character Latin-1 does not have.
            out += '?';
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool take(std::size_t n, std::uint64_t& value) {
        if (bytes_.size() - at_ < n) return false;
        value = platform::get_le(bytes_, at_, n);
        at_ += n;
        return true;
    }
    bool take_text(std::size_t n, std::string& text) {
        if (bytes_.size() - at_ < n) return false;
        text = latin1_to_utf8({reinterpret_cast<const char*>(bytes_.data() + at_), n});
        at_ += n;
        return true;
    }
    bool counted_text(std::string& text) {
        std::uint64_t n = 0;
        if (!take(1, n)) return false;
        if (n == 0xFF && !take(2, n)) return false;
        if (n == 0xFFFF && !take(4, n)) return false;
        return take_text(n, text);
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::int32_t convert_bus_release(std::int32_t version, std::int32_t stored) {
    switch (stored) {
        case 0: return 3;
        case 1: return 0;
        case 2: return 4;
        case 3: return version == 1 ? 6 : 5;
        default: return stored + 2;
    }
}

void append_counted_text(std::vector<std::uint8_t>& out, std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n < 0xFF) {
        platform::append_le(out, n, 1);
    } else if (n < 0xFFFE) {
        platform::append_le(out, 0xFF, 1);
        platform::append_le(out, n, 2);
    } else {
        platform::append_le(out, 0xFF, 1);
        platform::append_le(out, 0xFFFF, 2);
        platform::append_le(out, n, 4);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> write_master_file(const MasterDocument& doc) {
    std::vector<std::uint8_t> out;
    for_each_master_field(doc, [&out](int number, const auto& field) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, std::string>) {
            append_counted_text(out, utf8_to_latin1(field));
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            platform::append_le(out, field >> 32, 4);
            platform::append_le(out, field & 0xFFFFFFFFu, 4);
        } else if (number == 1) {
            platform::append_le(out, static_cast<std::uint32_t>(kMasterFileVersion), 4);
        } else {
            platform::append_le(out, static_cast<std::make_unsigned_t<T>>(field), sizeof(T));
        }
    });
    const std::string text = utf8_to_latin1(doc.data_text);
    platform::append_le(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

MasterLoad read_master_file(std::span<const std::uint8_t> bytes, MasterDocument& doc) {
    Reader in(bytes);
    std::uint64_t version = 0;
    if (!in.take(4, version)) return MasterLoad::truncated;
    if (version != 1 && version != 2 && version != 4) return MasterLoad::later_version;
    const int last = last_field(static_cast<std::int32_t>(version));

    // Fields a shorter version lacks keep 0.
    MasterDocument loaded;
    for_each_master_field(loaded, [](int, auto& field) { field = {}; });
    bool complete = true;
    for_each_master_field(loaded, [&](int number, auto& field) {
        using T = std::decay_t<decltype(field)>;
        if (number == 1 || number > last || !complete) return;
        std::uint64_t v = 0;
        if constexpr (std::is_same_v<T, std::string>) {
            complete = in.counted_text(field);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            std::uint64_t low = 0;
            complete = in.take(4, v) && in.take(4, low);
            field = v << 32 | low;
        } else {
            complete = in.take(sizeof(T), v);
            field = static_cast<T>(v);
        }
    });
    if (!complete) return MasterLoad::truncated;
    // The data window's text; a file may end before it.
    std::uint64_t length = 0;
    if (!in.at_end() && !(in.take(4, length) && in.take_text(length, loaded.data_text))) return MasterLoad::truncated;

    loaded.version = kMasterFileVersion;
    if (version != kMasterFileVersion)
        loaded.bus_release = convert_bus_release(static_cast<std::int32_t>(version), loaded.bus_release);
    loaded.timed_operation = 0;
    loaded.modified = false;
    doc = std::move(loaded);
    return MasterLoad::loaded;
}

bool save_master_document(const std::filesystem::path& path, const MasterDocument& doc, std::string& error) {
    const std::vector<std::uint8_t> bytes = write_master_file(doc);
    return write_text_file(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, error);
}

bool load_master_document(const std::filesystem::path& path, MasterDocument& doc, MasterLoad& result,
                          std::string& error) {
    std::string text;
    if (!read_text_file(path, text, error)) return false;
    result = read_master_file({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, doc);
    if (result == MasterLoad::loaded) return true;
    error = path.string() + ": " +
            (result == MasterLoad::later_version ? "unknown file version" : "the file ends before the document does");
    return false;
}

}  // namespace tarnwick::assistant
