#include "front/include_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace tarnwick::kernelc::front {

namespace {

constexpr int kErrorOutOfMemory = 35;
constexpr std::string_view kDriversPrefix = "\\SystemRoot\\system32\\drivers\\";

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

bool starts_with_folded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_folded(text.substr(0, prefix.size()), prefix);
}

bool is_inside(const std::filesystem::path& child, const std::filesystem::path& root) {
    auto c = child.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (c == child.end() || *c != *r) return false;
    }
    return true;
}

}  // namespace

std::string include_path(std::string_view name, bool angle_brackets) {
    if (!angle_brackets) return std::string(name);
    std::string path(kDriversPrefix);
    path += name;
    return path;
}

DirectoryIncludeReader::DirectoryIncludeReader(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::optional<std::filesystem::path> DirectoryIncludeReader::resolve(std::string_view path) const {
    std::string_view rest = path;
    if (starts_with_folded(rest, kDriversPrefix)) {
        rest.remove_prefix(kDriversPrefix.size());
    } else if (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) {
        return std::nullopt;  // another root: outside the include directory
    }
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(directory_, ec);
    if (ec) return std::nullopt;

    std::filesystem::path current = root;
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        std::filesystem::path next = current / std::string(part);
        if (!std::filesystem::exists(next, ec)) {
            // No exact match: take the entry equal without regard to case (the
            // smallest such name, so that the choice does not depend on the
            // order of the directory).
            std::optional<std::string> best;
            for (const auto& entry : std::filesystem::directory_iterator(current, ec)) {
                const std::string name = entry.path().filename().string();
                if (equal_folded(name, part) && (!best || name < *best)) best = name;
            }
            if (ec || !best) return std::nullopt;
            next = current / *best;
        }
        current = std::move(next);
    }
    const std::filesystem::path real = std::filesystem::canonical(current, ec);
    if (ec || !is_inside(real, root) || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

std::optional<std::string> DirectoryIncludeReader::read(std::string_view path) {
    const auto file = resolve(path);
    if (!file) return std::nullopt;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(*file, ec);
    if (ec || size > kMaxFileSize) return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;  // a short read fails the include
    return text;
}

bool IncludeList::contains(std::string_view name) const {
    return std::any_of(names_.begin(), names_.end(), [&](const std::string& n) { return equal_folded(n, name); });
}

int IncludeList::add(std::string_view name, Position at) {
    if (names_.size() >= kCapacity) raise_error(kErrorOutOfMemory, at);
    names_.emplace_back(name);
    return static_cast<int>(names_.size());
}

std::string_view IncludeList::name(int index) const {
    if (index < 1 || static_cast<std::size_t>(index) > names_.size()) return {};
    return names_[static_cast<std::size_t>(index - 1)];
}

}  // namespace tarnwick::kernelc::front
