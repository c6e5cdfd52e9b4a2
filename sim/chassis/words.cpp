#include "sim/chassis/words.h"

#include <cctype>
#include <charconv>
#include <string>

#include "sim/vme/address_modifier.h"

namespace tarnwick::sim::chassis {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<vme::Space> space_named(std::string_view text) {
    const std::string t = lower(text);
    if (t == "a16") return vme::Space::A16;
    if (t == "a24") return vme::Space::A24;
    if (t == "a32") return vme::Space::A32;
    if (t == "a64") return vme::Space::A64;
    if (t == "user") return vme::Space::User;
    return std::nullopt;
}

std::optional<vme::Width> width_named(std::string_view text) {
    std::string t = lower(text);
    if (!t.empty() && t[0] == 'd') t.erase(0, 1);
    if (t == "8") return vme::Width::D8;
    if (t == "16") return vme::Width::D16;
    if (t == "32") return vme::Width::D32;
    if (t == "64") return vme::Width::D64;
    return std::nullopt;
}

std::optional<vme::Nanoseconds> duration_named(std::string_view text) {
    const std::string t = lower(text);
    std::size_t digits = 0;
    while (digits < t.size() && (std::isdigit(static_cast<unsigned char>(t[digits])) || t[digits] == '.')) ++digits;
    if (digits == 0) return std::nullopt;
    double value = 0;
    try {
        std::size_t used = 0;
        value = std::stod(t.substr(0, digits), &used);
        if (used != digits) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string unit = t.substr(digits);
    double ns_per = 0;
    if (unit == "ns")
        ns_per = 1;
    else if (unit == "us")
        ns_per = 1e3;
    else if (unit == "ms" || unit.empty())
        ns_per = 1e6;
    else if (unit == "s")
        ns_per = 1e9;
    else
        return std::nullopt;
    const double ns = value * ns_per;
    if (!(ns >= 0) || ns > 86400e9) return std::nullopt;
    return vme::Nanoseconds{static_cast<int64_t>(ns)};
}

std::optional<uint64_t> number_named(std::string_view text) {
    std::string t = lower(text);
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && t[1] == 'x') {
        t.erase(0, 2);
        base = 16;
    } else if (t.size() > 1 && t.back() == 'h') {
        t.pop_back();
        base = 16;
    }
    if (t.empty()) return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
    return v;
}

uint8_t data_am(vme::Space space) {
    switch (space) {
        case vme::Space::A16: return vme::am::kA16NonPriv;
        case vme::Space::A24: return vme::am::kA24NonPrivData;
        case vme::Space::A64: return vme::am::kA64Single;
        default: return vme::am::kA32NonPrivData;
    }
}

std::optional<uint8_t> mblt_am(vme::Space space) {
    switch (space) {
        case vme::Space::A24: return vme::am::kA24NonPrivMblt;
        case vme::Space::A32: return vme::am::kA32NonPrivMblt;
        case vme::Space::A64: return vme::am::kA64Mblt;
        default: return std::nullopt;
    }
}

std::optional<uint8_t> default_am(vme::Space space, vme::Width width) {
    if (width == vme::Width::D64) return mblt_am(space);
    return data_am(space);
}

}  // namespace tarnwick::sim::chassis
