#include "assistant/core/install_files.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "assistant/core/log_document.h"

namespace tarnwick::assistant {

namespace fs = std::filesystem;

bool read_file_list(const fs::path& list, std::vector<FileListEntry>& out, std::string& error) {
    std::string text;
    if (!read_text_file(list, text, error)) return false;
    out.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto tab1 = line.find('\t');
        const auto tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) {
            error = list.string() + ":" + std::to_string(number) + ": expected destination, mode and source";
            return false;
        }
        FileListEntry e;
        e.destination = line.substr(0, tab1);
        e.source = line.substr(tab2 + 1);
        const char* mode_first = line.data() + tab1 + 1;
        const char* mode_last = line.data() + tab2;
        unsigned mode = 0;
        const auto [end, ec] = std::from_chars(mode_first, mode_last, mode, 8);
        const bool climbs =
            std::any_of(e.destination.begin(), e.destination.end(), [](const fs::path& part) { return part == ".."; });
        if (ec != std::errc() || end != mode_last || mode > 07777 || e.destination.empty() ||
            e.destination.is_absolute() || climbs || e.source.empty()) {
            error = list.string() + ":" + std::to_string(number) + ": expected relative destination, mode and source";
            return false;
        }
        e.mode = static_cast<mode_t>(mode);
        out.push_back(std::move(e));
    }
    return true;
}

std::optional<std::uint64_t> file_hash(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

std::vector<InstalledFile> read_install_record(const fs::path& record) {
    std::vector<InstalledFile> files;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != 16) continue;
        InstalledFile f;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + tab, f.hash, 16);
        if (ec != std::errc() || end != line.data() + tab) continue;
        f.path = line.substr(tab + 1);
        files.push_back(std::move(f));
    }
    return files;
}

bool write_install_record(const fs::path& record, const std::vector<InstalledFile>& files, std::string& error) {
    std::string text;
    for (const InstalledFile& f : files) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016" PRIx64, f.hash);
        text += std::string(hash) + "\t" + f.path.string() + "\n";
    }
    std::error_code ec;
    fs::create_directories(record.parent_path(), ec);
    return write_text_file(record, text, error);
}

fs::path under_root(const fs::path& root, const fs::path& path) {
    if (root.empty() || root == "/") return path;
    return root / path.relative_path();
}

}  // namespace tarnwick::assistant
