// File built-ins through the engine over a temporary tree: the fopen mode
// table, dispositions of open(), names that try to leave the tree, errno,
// descriptors, pushback and positions.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace tarnwick::kernelc::library::testing {
namespace {

class Files : public ::testing::Test {
protected:
    Files() { host.set_files_dir(tree.path()); }
    Outcome go(const std::string& body) {
        return run(host,
                   "#include <stdio.h>\n#include <fcntl.h>\n#include <string.h>\nint main() {\n" + body + "\n}\n");
    }
    TempTree tree;
    TestHost host;
};

// What each mode does to an existing file holding "old" (or creates), what
// a read gets and where a write of "N" lands.
struct ModeCase {
    const char* mode;
    bool exists_before;
    bool opens;
    const char* content_after;  // file after writing "N" (if writable) and closing
    const char* read_back;      // bytes a read of up to 3 got first, "" none
};

TEST_F(Files, FopenModeTable) {
    const ModeCase cases[] = {
        {"r", true, true, "old", "old"},    {"", true, true, "old", "old"},    {"+", true, true, "old", "old"},
        {"rb", true, true, "old", "old"},   {"r", false, false, nullptr, ""},  {"r+", true, true, "oldN", "old"},
        {"r+", false, false, nullptr, ""},  {"w", true, true, "N", ""},        {"w", false, true, "N", ""},
        {"w+", true, true, "N", ""},        {"rw", true, true, "oldN", "old"}, {"rw", false, true, "N", ""},
        {"wr+", true, true, "oldN", "old"}, {"a", true, true, "oldN", ""},     {"a", false, true, "N", ""},
        {"aw", true, true, "oldN", ""},     {"a+", true, true, "oldN", ""},    {"ar", false, true, "N", ""},
        {"arw+", true, true, "oldN", ""},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"" + (c.exists_before ? " existing" : " new"));
        std::filesystem::remove(tree.path() / "f.txt");
        if (c.exists_before) tree.write("f.txt", "old");
        Outcome o = go(std::string(R"(
  FILE *f; char buf[4]; int n; int w;
  f = fopen("f.txt", ")") +
                       c.mode + R"(");
  if (f == NULL) { printf("null %d", errno()); return 0; }
  memset(buf, 0, 4);
  n = fread(buf, 1, 3, f);
  w = fwrite("N", 1, 1, f);
  fclose(f);
  printf("open %d [%s] %d", n, buf, w);
  return 0;)");
        ASSERT_EQ(o.result.error, 0) << o.result.message;
        if (!c.opens) {
            EXPECT_EQ(o.output, "null 4");
            EXPECT_FALSE(tree.exists("f.txt"));
            continue;
        }
        EXPECT_EQ(o.output.substr(0, 4), "open");
        EXPECT_EQ(tree.read("f.txt"), c.content_after);
        if (*c.read_back) {
            EXPECT_NE(o.output.find(std::string("[") + c.read_back + "]"), std::string::npos) << o.output;
        }
    }
}

// Each disposition of open() on a missing and on an existing file "old".
TEST_F(Files, OpenDispositionTable) {
    struct Case {
        int flags;
        bool exists;
        int errno_expected;  // 0: opens
        const char* after;   // content after writing "N" at the start (nullptr: no file)
    };
    const Case cases[] = {
        {2 | 0x000, false, 4, nullptr}, {2 | 0x000, true, 0, "Nld"},  {2 | 0x400, true, 0, "Nld"},
        {2 | 0x100, false, 0, "N"},     {2 | 0x100, true, 0, "Nld"},  {2 | 0x200, false, 0, "N"},
        {2 | 0x200, true, 0, "N"},      {2 | 0x300, true, 0, "N"},    {2 | 0x500, false, 0, "N"},
        {2 | 0x500, true, 12, "old"},   {2 | 0x700, true, 12, "old"}, {2 | 0x600, true, 0, "N"},
        {2 | 0x600, false, 4, nullptr}, {2 | 0x900, true, 0, "oldN"}, {3, true, 1, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags << (c.exists ? " existing" : " new"));
        std::filesystem::remove(tree.path() / "d.bin");
        if (c.exists) tree.write("d.bin", "old");
        Outcome o = go("int fd; fd = open(\"d.bin\", " + std::to_string(c.flags) +
                       "); if (fd == -1) { printf(\"%d %x\", errno(), errno_sys()); return 0; }"
                       " write(fd, \"N\", 1); close(fd); printf(\"0\"); return 0;");
        ASSERT_EQ(o.result.error, 0) << o.result.message;
        EXPECT_EQ(std::stoi(o.output), c.errno_expected) << o.output;
        if (c.after)
            EXPECT_EQ(tree.read("d.bin"), c.after);
        else
            EXPECT_FALSE(tree.exists("d.bin"));
    }
}

TEST_F(Files, NamesThatLeaveTheTreeAreNotFound) {
    TempTree outside;
    outside.write("secret.txt", "secret");
    std::filesystem::create_symlink(outside.path() / "secret.txt", tree.path() / "link.txt");
    std::filesystem::create_symlink(outside.path(), tree.path() / "linkdir");
    tree.write("sub/inner.txt", "in");
    const std::string escape = std::filesystem::relative(outside.path() / "secret.txt", tree.path() / "sub").string();
    const std::string names[] = {
        "..\\\\secret.txt",   "sub\\\\..\\\\..\\\\secret.txt",
        "sub/" + escape,      outside.path().string() + "/secret.txt",
        "\\\\secret.txt",     "\\\\\\\\server\\\\share\\\\secret.txt",
        "link.txt",           "linkdir\\\\secret.txt",
        "C:..\\\\secret.txt",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Outcome o = go("FILE *f; int fd; f = fopen(\"" + name +
                       "\", \"r\"); printf(\"%d %d %x \", f == NULL, errno(), errno_sys());"
                       " fd = open(\"" +
                       name + "\", 0x102); printf(\"%d %d\", fd, errno()); return 0;");
        ASSERT_EQ(o.result.error, 0) << o.result.message;
        EXPECT_EQ(o.output, "1 4 c000000f -1 4");
    }
    EXPECT_EQ(outside.read("secret.txt"), "secret");
}

TEST_F(Files, NamesMatchWithoutCaseAndDrivesMapBelowTheTree) {
    tree.write("Data/Log.TXT", "first");
    tree.write("C/cfg/Setup.ini", "c-drive");
    host.map_drive('D', "Data");
    Outcome o = go(R"(
  char a[8]; char b[8]; char c[8]; FILE *f;
  memset(a, 0, 8); memset(b, 0, 8); memset(c, 0, 8);
  f = fopen("data\\log.txt", "r"); fread(a, 1, 7, f); fclose(f);
  f = fopen("c:\\CFG\\setup.INI", "r"); fread(b, 1, 7, f); fclose(f);
  f = fopen("D:log.txt", "r"); fread(c, 1, 7, f); fclose(f);
  printf("%s %s %s %d", a, b, c, fopen("Q:\\x.txt", "r") == NULL);
  return 0;)");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "first c-drive first 1");
}

TEST_F(Files, FreadCountsBytesAndErrnoFollowsTheLastOperation) {
    tree.write("five.bin", "12345");
    Outcome o = go(R"(
  char buf[8]; FILE *f; int n; int fd;
  f = fopen("five.bin", "r");
  n = fread(buf, 4, 2, f);
  printf("%d %d ", n, fread(buf, 4, 2, f));
  fclose(f);
  printf("%d %d ", fopen("", "r") == NULL, errno());
  fd = open("five.bin", 0);
  printf("%d %d ", errno(), errno_sys());
  n = read(fd, buf, 8);
  printf("%d %d ", n, read(fd, buf, 8));
  printf("%d %x", errno(), errno_sys());
  close(fd);
  return 0;)");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "5 0 1 2 0 0 5 -1 10 c0000011");
}

TEST_F(Files, DescriptorsMustBeTheProgramsOwn) {
    tree.write("x.txt", "x");
    // The host's handle of a stream is not a descriptor the program opened.
    Outcome o = go(R"(
  FILE *f; char c; int h;
  f = fopen("x.txt", "r");
  for (h = 0; h < 8; h++) if (read(h, &c, 1) != -1) printf("read %d ", h);
  printf("%d %d %d %d", close(5), errno(), (int)lseek(3, 0i64, 0), write(4, "a", 1));
  return 0;)");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "-1 7 -1 -1");
}

TEST_F(Files, PushbackPositionsAndSeeks) {
    tree.write("p.txt", "abcdef");
    Outcome o = go(R"(
  FILE *f; int c;
  f = fopen("p.txt", "r+");
  c = fgetc(f);
  printf("%c %d ", c, (int)ftell(f));
  printf("%c %d ", ungetc('Z', f), (int)ftell(f));
  printf("%d ", ungetc('Y', f));
  printf("%c%c ", fgetc(f), fgetc(f));
  printf("%d ", (int)fseek(f, -2i64, 2));
  printf("%c ", fgetc(f));
  printf("%d %c ", (int)rewind(f), fgetc(f));
  printf("%d %d", (int)ftell(stdout), fgetc(stdout));
  fclose(f);
  return 0;)");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "a 1 Z 0 -1 Zb 4 e 0 a -1 -1");
}

TEST_F(Files, ReadsAheadWithoutMovingTheProgramsPosition) {
    std::string big;
    for (int i = 0; i < 10000; ++i) big += char('a' + i % 26);
    tree.write("big.txt", big);
    Outcome o = go(R"(
  FILE *f; char buf[8]; int i;
  f = fopen("big.txt", "r+");
  printf("%c %d ", fgetc(f), (int)ftell(f));
  fputs("XY", f);
  printf("%d %c ", (int)ftell(f), fgetc(f));
  fseek(f, 2i64, SEEK_CUR);
  printf("%c ", fgetc(f));
  memset(buf, 0, 8);
  fread(buf, 1, 3, f);
  printf("%s %d ", buf, (int)ftell(f));
  for (i = 0; i < 5000; i++) fgetc(f);
  printf("%d %c ", (int)ftell(f), fgetc(f));
  fseek(f, -1i64, SEEK_END);
  printf("%c %d", fgetc(f), fgetc(f));
  fclose(f);
  return 0;)");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    // a X Y d e f: the write replaced b and c, reads go on after it.
    EXPECT_EQ(o.output,
              "a 1 3 d g hij 10 5010 " + std::string(1, big[5010]) + " " + std::string(1, big.back()) + " -1");
    EXPECT_EQ(tree.read("big.txt"), "aXY" + big.substr(3));
}

TEST_F(Files, FputsFputcAndFprintfOnAFile) {
    Outcome o = go(R"(
  FILE *f;
  f = fopen("out.txt", "w");
  printf("%d ", fputs("ab", f));
  printf("%d ", fputc('c', f));
  printf("%d ", fprintf(f, "-%d-%s", 42, "x"));
  printf("%d %d", fclose(f), fclose(f));
  return 0;)");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "2 99 5 0 -1");
    EXPECT_EQ(tree.read("out.txt"), "abc-42-x");
}

TEST_F(Files, SharingBetweenOpensOfOneFile) {
    tree.write("s.txt", "s");
    Outcome o = go(R"(
  int a; int b; int c;
  a = open("s.txt", O_RDONLY | O_DENYALL);
  b = open("s.txt", O_RDONLY);
  printf("%d %x ", b, errno_sys());
  close(a);
  a = open("s.txt", O_RDONLY | O_DENYWRITE);
  b = open("s.txt", O_RDONLY);
  c = open("s.txt", O_WRONLY | O_TRUNC);
  printf("%d %d %x", b >= 0, c, errno_sys());
  return 0;)");
    ASSERT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "-1 c0000043 1 -1 c0000043");
    EXPECT_EQ(tree.read("s.txt"), "s");  // the refused truncating open changed nothing
}

TEST_F(Files, FopenOnlyAtThreadLevels) {
    Outcome o = go("priority_set(32); fopen(\"x\", \"r\"); return 0;");
    EXPECT_EQ(o.result.error, 92);
    o = go("priority_set(31); fopen(\"x\", \"r\"); return 0;");
    EXPECT_EQ(o.result.error, 0) << o.result.message;
}

TEST_F(Files, FilesStayOpenUntilTheHostCloses) {
    std::size_t open_before = 0;
    {
        TestHost h;
        h.set_files_dir(tree.path());
        Outcome o =
            run(h, "#include <stdio.h>\nint main() { fopen(\"k.txt\", \"w\"); open(\"k2.txt\", 0x102); return 0; }");
        ASSERT_EQ(o.result.error, 0);
        open_before = h.files().open_count();
    }
    EXPECT_EQ(open_before, 2u);
    // The handles are gone with the host: a new host may open the file exclusively.
    Outcome o = go("printf(\"%d\", open(\"k.txt\", O_RDWR | O_DENYALL) >= 0); return 0;");
    EXPECT_EQ(o.output, "1");
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing
