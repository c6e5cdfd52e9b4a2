// The library must never compute with the processor's floating-point unit:
// no floating type may appear in its sources (the build also compiles it
// without floating-point registers on x86-64).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A floating type's keyword among the identifiers of one line of code
// ("long double" counts through "double").
bool names_floating_type(std::string_view code) {
    for (std::size_t i = 0; i < code.size();) {
        if (!identifier_char(code[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < code.size() && identifier_char(code[end])) ++end;
        const std::string_view word = code.substr(i, end - i);
        if (word == "float" || word == "double" || word == "__float128") return true;
        if (word.size() > 6 && word.starts_with("_Float") &&
            word.substr(6).find_first_not_of("0123456789") == std::string_view::npos)
            return true;
        i = end;
    }
    return false;
}

TEST(Purity, TheCheckSeesFloatingTypes) {
    for (std::string_view code : {"double x;", "long  double y;", "_Float16 h;", "f(__float128)", "(float)v"})
        EXPECT_TRUE(names_floating_type(code)) << code;
    for (std::string_view code : {"doubled = 1;", "float_bits f;", "_Float16x t;", "my_double_t d;"})
        EXPECT_FALSE(names_floating_type(code)) << code;
}

TEST(Purity, NoFloatingTypesInLibrarySources) {
    std::filesystem::path dir = std::filesystem::path(SOFTFLOAT_SOURCE_DIR);
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            const std::string_view code = std::string_view(line).substr(0, line.find("//"));
            EXPECT_FALSE(names_floating_type(code)) << entry.path() << ":" << number << ": " << line;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no sources found in " << dir;
}

}  // namespace
