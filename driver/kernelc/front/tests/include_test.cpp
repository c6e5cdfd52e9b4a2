#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "front/include_files.h"
#include "front/preprocessor.h"
#include "pp_helpers.h"

namespace tarnwick::kernelc::front {
namespace {

namespace fs = std::filesystem;
using testing::Failure;
using testing::failure_of;
using testing::rows;

class IncludeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kcpp-include-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        dir_ = root_ / "drivers";
        fs::create_directories(dir_ / "Sub");
        write("Defs.H", "#define ANSWER 42\nint defs;\n");
        write("Sub/Inner.h", "int inner;\n");
        write("twice.h", "int twice;\n");
        write("nest1.h", "#include \"nest2.h\"\nint n1;\n");
        write("nest2.h", "int n2;\n#define FROM2 2\n");
        write("bad.h", "int x;\n#pragma foo\n");
        write("open.h", "#if 1\n");
        write("empty.h", "");
        std::ofstream(root_ / "secret.h") << "int secret;\n";
        fs::create_symlink(root_ / "secret.h", dir_ / "link.h");
        reader_.emplace(dir_);
        ctx_.reader = &*reader_;
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    std::string run(std::string_view source) { return rows(preprocess(ctx_, source)); }

    fs::path root_;
    fs::path dir_;
    std::optional<DirectoryIncludeReader> reader_;
    FrontContext ctx_;
};

TEST_F(IncludeFiles, FindsNamesWithoutRegardToCaseInBothForms) {
    EXPECT_EQ(run("#include <defs.h>\nx = ANSWER;"), "1:2 int defs;\n0:2 x=42;");
    ctx_.reset();
    EXPECT_EQ(run("#include \"\\SystemRoot\\System32\\DRIVERS\\DEFS.h\"\n"), "1:2 int defs;");
    ctx_.reset();
    EXPECT_EQ(run("#include <sub\\inner.H>\n#include \"SUB\\Inner.h\"\n"), "1:1 int inner;");
    EXPECT_EQ(ctx_.includes.size(), 1u);  // the same name in other letters
}

TEST_F(IncludeFiles, EachFileIsReadOncePerRun) {
    EXPECT_EQ(run("#include <twice.h>\n#include <TWICE.H>\n#include \"Twice.h\"\ny;"), "1:1 int twice;\n0:4 y;");
    ASSERT_EQ(ctx_.includes.size(), 1u);
    EXPECT_EQ(ctx_.includes.name(1), "twice.h");
}

TEST_F(IncludeFiles, NestedFilesGetIndexesInOrderOfInclusion) {
    EXPECT_EQ(run("#include <nest1.h>\nx = FROM2;"), "2:1 int n2;\n1:2 int n1;\n0:2 x=2;");
    EXPECT_EQ(ctx_.includes.name(1), "nest1.h");
    EXPECT_EQ(ctx_.includes.name(2), "nest2.h");
    EXPECT_EQ(ctx_.position.file_index, 0);  // back in the program text
}

TEST_F(IncludeFiles, EmptyFileAddsNothingButIsListed) {
    EXPECT_EQ(run("#include <empty.h>\nz;"), "0:2 z;");
    EXPECT_EQ(ctx_.includes.name(1), "empty.h");
}

TEST_F(IncludeFiles, IncludeInsideAConditionalGroup) {
    EXPECT_EQ(run("#ifdef NOTHING\n#include <missing.h>\n#else\n#include <twice.h>\n#endif\n"), "1:1 int twice;");
}

TEST_F(IncludeFiles, FailuresAreNumberedAtTheirFileAndLine) {
    struct Case {
        std::string source;
        Failure expected;
    };
    const Case cases[] = {
        {"int a;\n#include <missing.h>", {67, 0, 2}},
        {"#include <..\\secret.h>", {67, 0, 1}},
        {"#include \"..\\secret.h\"", {67, 0, 1}},
        {"#include <sub\\..\\..\\secret.h>", {67, 0, 1}},
        {"#include <link.h>", {67, 0, 1}},  // a link that leads out of the directory
        {"#include \"\\etc\\passwd\"", {67, 0, 1}},
        {"#include \"\\SystemRoot\\other\\defs.h\"", {67, 0, 1}},
        {"#include <sub>", {67, 0, 1}},  // a directory
        {"#include <twice.h>\n#include <bad.h>", {62, 2, 2}},
        {"#include <open.h>\n#endif", {68, 1, 1}},
    };
    for (const Case& c : cases) {
        ctx_.reset();
        EXPECT_EQ(failure_of(ctx_, c.source), c.expected) << c.source;
    }
}

TEST(IncludeCount, The256thIncludeFileIsRefused) {
    class EmptyFiles final : public IncludeReader {
    public:
        std::optional<std::string> read(std::string_view) override { return std::string(); }
    } empty;
    FrontContext ctx;
    ctx.reader = &empty;
    std::string source;
    for (int i = 1; i <= 256; ++i) source += "#include <f" + std::to_string(i) + ".h>\n";
    EXPECT_EQ(failure_of(ctx, source), (Failure{35, 0, 256}));
    EXPECT_EQ(ctx.includes.size(), 255u);
}

TEST(IncludeCount, A255DeepChainOfIncludes) {
    // f<i>.h includes f<i+1>.h; the innermost file holds the only text.
    class Chain final : public IncludeReader {
    public:
        std::optional<std::string> read(std::string_view path) override {
            const std::string prefix = "\\SystemRoot\\system32\\drivers\\f";
            const int i = std::stoi(std::string(path.substr(prefix.size())));
            if (i == 255) return std::string("int deepest;\n");
            return "\n#include <f" + std::to_string(i + 1) + ".h>\nint after" + std::to_string(i) + ";\n";
        }
    } chain;
    FrontContext ctx;
    ctx.reader = &chain;
    const std::string out = rows(preprocess(ctx, "#include <f1.h>\nint main;"));
    const std::string head = "255:1 int deepest;\n254:3 int after254;\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    const std::string tail = "\n2:3 int after2;\n1:3 int after1;\n0:2 int main;";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(ctx.includes.size(), 255u);
}

TEST(IncludeCount, WithoutAReaderEveryIncludeFails) {
    FrontContext ctx;
    EXPECT_EQ(failure_of(ctx, "#include <stdio.h>"), (Failure{67, 0, 1}));
}

TEST(IncludePath, AngleBracketsNameTheDriversDirectory) {
    EXPECT_EQ(include_path("a.h", true), "\\SystemRoot\\system32\\drivers\\a.h");
    EXPECT_EQ(include_path("x\\a.h", false), "x\\a.h");
}

}  // namespace
}  // namespace tarnwick::kernelc::front
