#include "front/errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::kernelc {
namespace {

TEST(ErrorTable, HoldsNinetyNineMessagesInNumberOrder) {
    const auto table = error_table();
    ASSERT_EQ(table.size(), 99u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].number, static_cast<int>(i) + 1);
        EXPECT_FALSE(table[i].message.empty()) << table[i].number;
    }
}

TEST(ErrorTable, CompiledTableAgreesWithTheDataFile) {
    std::ifstream in(std::string(KC_FRONT_DIR) + "/error_table.tsv");
    ASSERT_TRUE(in) << "error_table.tsv not found";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const int number = std::stoi(line.substr(0, tab));
        EXPECT_EQ(error_message(number), line.substr(tab + 1)) << number;
        ++rows;
    }
    EXPECT_EQ(rows, 99);
}

TEST(ErrorTable, MessagesAreKeptExactly) {
    struct Case {
        int number;
        std::string_view text;
    };
    const Case cases[] = {
        {1, "debug trap"},
        {23, "missing ';'"},
        {50, "missing identifer"},  // the table's own spelling
        {62, "invalid preprocessor directive"},
        {68, "#if, #ifdef, or #ifndef without #endif"},
        {86, std::string_view("-----------------------------------------------------------------------")},
        {87, "couldn't create system worker thread."},
        {91, "too many scanf arguments (25 max)"},
        {99, "program too big (large constant array?)"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_message(c.number), c.text) << c.number;
    EXPECT_EQ(error_message(86).size(), 71u);
    EXPECT_EQ(error_message(0), "");
    EXPECT_EQ(error_message(100), "");
}

TEST(KcErrorType, CarriesNumberPositionAndText) {
    try {
        raise_error(67, Position{3, 12});
        FAIL() << "raise_error returned";
    } catch (const KcError& e) {
        EXPECT_EQ(e.number, 67);
        EXPECT_EQ(e.file_index, 3);
        EXPECT_EQ(e.line, 12);
        EXPECT_EQ(e.text(), "#include file not found");
        EXPECT_STREQ(e.what(), "error 67: #include file not found (file 3, line 12)");
    }
}

}  // namespace
}  // namespace tarnwick::kernelc
