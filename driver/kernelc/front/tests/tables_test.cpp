#include <gtest/gtest.h>

#include <string>

#include "front/function_table.h"
#include "front/identifier_table.h"
#include "front/include_files.h"

namespace tarnwick::kernelc::front {
namespace {

int error_of(auto&& f) {
    try {
        f();
    } catch (const KcError& e) {
        return e.number;
    }
    return 0;
}

TEST(IdentifierTable, NumbersInOrderOfFirstAppearanceAndFindsCaseSensitively) {
    IdentifierTable t;
    const char* names[] = {"zeta", "alpha", "Alpha", "m", "zeta", "alpha"};
    const std::int32_t expected[] = {1, 2, 3, 4, 1, 2};
    for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(t.intern(names[i], {}), expected[i]) << names[i];
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(t.find("Alpha"), 3);
    EXPECT_EQ(t.find("ALPHA"), std::nullopt);
    EXPECT_EQ(t.find("alph"), std::nullopt);
    EXPECT_EQ(t.name(1), "zeta");
    EXPECT_EQ(t.name(4), "m");
    EXPECT_EQ(t.name(0), "");
    EXPECT_EQ(t.name(5), "");
}

TEST(IdentifierTable, The1025thNameIsError75) {
    IdentifierTable t;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(t.intern("n" + std::to_string(i), {}), i + 1);
    EXPECT_EQ(t.intern("n77", {}), 78);  // known names still resolve when full
    EXPECT_EQ(error_of([&] { t.intern("one_more", Position{0, 9}); }), 75);
    // Binary search stays right over the whole table.
    for (int i = 0; i < 1024; i += 37) EXPECT_EQ(t.find("n" + std::to_string(i)), i + 1);
}

TEST(FunctionTable, FindsByIdentifierAndRefusesThe201stEntry) {
    FunctionTable t;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(t.add(FunctionEntry{i + 10, 0, false}, {}), i);
    EXPECT_EQ(t.find(10), 0);
    EXPECT_EQ(t.find(209), 199);
    EXPECT_EQ(t.find(9), std::nullopt);
    EXPECT_EQ(t.find(5000), std::nullopt);
    EXPECT_EQ(error_of([&] { t.add(FunctionEntry{999, 0, false}, {}); }), 57);
}

TEST(LabelTable, SameNameTwiceInOneFunctionIsError13) {
    LabelTable t;
    EXPECT_EQ(t.add(LabelEntry{0, 5, 100}, {}), 0);
    EXPECT_EQ(t.add(LabelEntry{1, 5, 200}, {}), 1);  // same name, other function
    EXPECT_EQ(t.find(1, 5), 1);
    EXPECT_EQ(error_of([&] { t.add(LabelEntry{0, 5, 300}, {}); }), 13);
}

TEST(IncludeList, IndexesFromOneComparesWithoutCaseAndStopsAt255) {
    IncludeList list;
    EXPECT_EQ(list.add("Defs.h", {}), 1);
    EXPECT_EQ(list.add("other.h", {}), 2);
    EXPECT_TRUE(list.contains("DEFS.H"));
    EXPECT_FALSE(list.contains("defs"));
    EXPECT_EQ(list.name(1), "Defs.h");
    EXPECT_EQ(list.name(0), "");
    EXPECT_EQ(list.name(3), "");
    for (int i = 3; i <= 255; ++i) ASSERT_EQ(list.add("f" + std::to_string(i), {}), i);
    EXPECT_EQ(error_of([&] { list.add("f256", {}); }), 35);
}

}  // namespace
}  // namespace tarnwick::kernelc::front
