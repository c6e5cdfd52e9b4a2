#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kParams = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Tarnwick\\Parameters";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("tw-registry-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "registry.reg";
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string read_file() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write_file(std::string_view text) const {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }

    fs::path dir;
    fs::path file;
};

TEST_F(RegistryTest, EveryTypeSurvivesTheFileRoundTrip) {
    std::vector<std::uint8_t> blob(100);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::pair<std::string, RegValue>> values = {
        {"CPU_Model", RegValue::sz("XVME655")},
        {"Quoted", RegValue::sz("a \"b\" \\c\\ é")},
        {"TwoLines", RegValue::sz("first\r\nsecond")},
        {"DebugLevel", RegValue::dword(0x1F)},
        {"Big", RegValue::qword(0x0123456789ABCDEFull)},
        {"Path", RegValue::expand_sz("%SystemRoot%\\system32")},
        {"NetSites", RegValue::multi_sz({"alpha", "beta gamma", "δ"})},
        {"Empty", RegValue::multi_sz({})},
        {"Blob", RegValue::binary(blob)},
        {"", RegValue::sz("default value")},
        {"Odd", RegValue::raw(5, {1, 2, 3, 4})},
    };
    {
        Registry writer(file);
        for (const auto& [name, value] : values) ASSERT_EQ(writer.set_value(kParams, name, value), STATUS_SUCCESS);
    }
    const std::string text = read_file();
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Tarnwick\\Parameters]\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"CPU_Model\"=\"XVME655\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"DebugLevel\"=dword:0000001f\n"), std::string::npos);
    EXPECT_NE(text.find("\"Quoted\"=\"a \\\"b\\\" \\\\c\\\\ é\"\n"), std::string::npos);
    EXPECT_NE(text.find("@=\"default value\""), std::string::npos);
    EXPECT_NE(text.find(",\\\n  "), std::string::npos);  // the long blob is continued
    for (std::string_view line : {std::string_view(text)}) {
        std::size_t start = 0;
        while (start < line.size()) {
            const std::size_t end = line.find('\n', start);
            EXPECT_LE(end - start, 80u);
            start = end + 1;
        }
    }
    Registry reader(file);
    for (const auto& [name, value] : values) {
        auto got = reader.get(kParams, name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, value) << name;
    }
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndTheKernelFormNamesTheSameKey) {
    Registry reg(file);
    ASSERT_EQ(reg.set_value(kParams, "SlaveRamBase", RegValue::dword(0x100000)), STATUS_SUCCESS);
    EXPECT_EQ(
        reg.get_dword("\\Registry\\Machine\\SYSTEM\\currentcontrolset\\Services\\TARNWICK\\Parameters", "slaveramBASE"),
        0x100000u);
    EXPECT_EQ(reg.get_dword("HKLM\\System\\CurrentControlSet\\Services\\Tarnwick\\Parameters", "SLAVERAMBASE"),
              0x100000u);
    EXPECT_EQ(reg.subkeys("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services"),
              std::vector<std::string>{"Tarnwick"});
    RegValue out;
    EXPECT_EQ(reg.query_value(kParams, "Missing", out), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(reg.query_value("HKEY_LOCAL_MACHINE\\Nope", "x", out), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(reg.query_value("HKEY_NOWHERE\\x", "x", out), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(reg.query_value("HKEY_LOCAL_MACHINE\\a\\\\b", "x", out), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(reg.delete_key("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Tarnwick"), STATUS_SUCCESS);
    EXPECT_FALSE(reg.key_exists(kParams));
    EXPECT_TRUE(reg.key_exists("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services"));
}

TEST_F(RegistryTest, ReadsAnExportWithContinuationsCommentsAndCrLf) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; written by hand\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Test]\r\n"
        "@=\"dflt\"\r\n"
        "\"List\"=hex(7):61,00,62,00,00,00,\\\r\n"
        "  63,00,00,00,00,00\r\n"
        "\"Word\"=dword:DEADBEEF\r\n"
        "\"Gone\"=-\r\n"
        "\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n";
    const RegistryKey root = parse_registry_text(text, "hand.reg");
    const RegistryKey* key = root.find("HKEY_LOCAL_MACHINE\\Software\\Test");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(*key->value(""), RegValue::sz("dflt"));
    EXPECT_EQ(*key->value("list"), RegValue::multi_sz({"ab", "c"}));
    EXPECT_EQ(*key->value("Word"), RegValue::dword(0xDEADBEEF));
    EXPECT_EQ(key->value("Gone"), nullptr);

    // The same text as UTF-16LE with its byte order mark.
    std::string wide = "\xFF\xFE";
    for (char16_t u : utf8_to_utf16(text)) {
        wide += static_cast<char>(u & 0xFF);
        wide += static_cast<char>(u >> 8);
    }
    EXPECT_EQ(*parse_registry_text(wide).find("HKEY_LOCAL_MACHINE\\Software\\Test")->value("Word"),
              RegValue::dword(0xDEADBEEF));
}

// A DWORD-typed value of the wrong length (a hand-made file may hold one)
// is kept as its bytes and written back the same way.
TEST_F(RegistryTest, KnownTypesWithOddLengthsStayRawBytes) {
    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKLM\\X]\n\"W\"=hex(4):01,02,03\n";
    const RegistryKey root = parse_registry_text(text);
    const RegValue* w = root.find("HKEY_LOCAL_MACHINE\\X")->value("W");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->type, RegType::Dword);
    EXPECT_FALSE(w->as_dword());
    EXPECT_NE(format_registry_text(root).find("\"W\"=hex(4):01,02,03\n"), std::string::npos);
}

TEST_F(RegistryTest, MalformedFilesNameTheLineAndWhatWasExpected) {
    constexpr const char* kHead = "Windows Registry Editor Version 5.00\n\n";
    struct Case {
        std::string text;
        std::size_t line;
        const char* expected;
    };
    const Case cases[] = {
        {"Registry Export 4\n", 1, "\"Windows Registry Editor Version 5.00\""},
        {"", 1, "\"Windows Registry Editor Version 5.00\""},
        {std::string(kHead) + "[HKEY_LOCAL_MACHINE\\X\n", 3, "\"]\" at the end of the key line"},
        {std::string(kHead) + "[SOMEWHERE\\X]\n", 3, "a key path starting with a root key"},
        {std::string(kHead) + "\"a\"=dword:1\n", 3, "a key line \"[...]\" before the first value"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\" dword:1\n", 4, "\"=\" after the value name"},
        {std::string(kHead) + "[HKLM\\X]\n\"a=dword:1\n", 4, "a closing quote after the value name"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=dword:123456789\n", 4, "8 hexadecimal digits after \"dword:\""},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=dword:12g4\n", 4, "8 hexadecimal digits after \"dword:\""},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=\"text\n", 4, "a closing quote at the end of the string"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=\"text\" junk\n", 4, "nothing after the closing quote"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=word:1\n", 4, "a quoted string, dword:, hex: or hex(n):"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=hex:01,2,03\n", 4, "two hexadecimal digits per byte"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=hex:01,\\\n  02,zz\n", 5, "two hexadecimal digits per byte"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=hex:01,\\", 4, "the continued hex data on the next line"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=hex(q):01\n", 4, "hex(n): with a hexadecimal type number"},
        {std::string(kHead) + "[HKLM\\X]\n\"a\"=hex(7):61,00,62\n", 4, "an even number of bytes of UTF-16 text"},
        {std::string(kHead) + "[HKLM\\X]\nname=1\n", 4, "a key line \"[...]\" or a value line"},
    };
    for (const auto& c : cases) {
        try {
            parse_registry_text(c.text, "bad.reg");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const RegistryFormatError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_NE(e.expected().find(c.expected), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("bad.reg:" + std::to_string(c.line) + ": expected ", 0), 0u)
                << e.what();
        }
    }
}

TEST_F(RegistryTest, AMalformedFileIsReportedAndNeverOverwritten) {
    const std::string bad = "Windows Registry Editor Version 5.00\n\n[HKLM\\X]\n\"a\"=dword:zz\n";
    write_file(bad);
    Registry reg(file);
    RegValue out;
    EXPECT_EQ(reg.query_value("HKLM\\X", "a", out), STATUS_REGISTRY_CORRUPT);
    EXPECT_NE(reg.error_text().find("registry.reg:4: expected 8 hexadecimal digits"), std::string::npos)
        << reg.error_text();
    EXPECT_EQ(reg.set_value("HKLM\\X", "b", RegValue::dword(1)), STATUS_REGISTRY_CORRUPT);
    EXPECT_EQ(read_file(), bad);
    // Once someone repairs the file, it is read again.
    write_file("Windows Registry Editor Version 5.00\n\n[HKLM\\X]\n\"a\"=dword:2a\n");
    EXPECT_EQ(reg.get_dword("HKLM\\X", "a"), 42u);
}

TEST_F(RegistryTest, AFailedWriteLeavesTheOldFileWhole) {
    bool fail = false;
    Registry reg(file, Registry::Options{.before_replace = [&](const fs::path& temp) {
                     EXPECT_TRUE(fs::exists(temp));
                     return !fail;
                 }});
    ASSERT_EQ(reg.set_value(kParams, "CPU_Model", RegValue::sz("UNIVERSE")), STATUS_SUCCESS);
    const std::string before = read_file();
    fail = true;
    EXPECT_EQ(reg.set_value(kParams, "CPU_Model", RegValue::sz("TSI148")), STATUS_REGISTRY_IO_FAILED);
    EXPECT_NE(reg.error_text().find("failed before the old file was replaced"), std::string::npos);
    EXPECT_EQ(read_file(), before);
    EXPECT_EQ(reg.get_string(kParams, "CPU_Model"), "UNIVERSE");  // memory agrees with the file
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // the file and its lock file; no temporary left
    fail = false;
    EXPECT_EQ(reg.set_value(kParams, "CPU_Model", RegValue::sz("TSI148")), STATUS_SUCCESS);
    EXPECT_EQ(Registry(file).get_string(kParams, "CPU_Model"), "TSI148");
}

TEST_F(RegistryTest, ARewriteKeepsTheFilesPermissions) {
    Registry reg(file);
    ASSERT_EQ(reg.set_value(kParams, "A", RegValue::dword(1)), STATUS_SUCCESS);
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    ASSERT_EQ(reg.set_value(kParams, "A", RegValue::dword(2)), STATUS_SUCCESS);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
}

TEST_F(RegistryTest, AWriteFailureFromTheSystemIsReported) {
    Registry reg(dir / "missing-dir-is-a-file" / "registry.reg");
    { std::ofstream(dir / "missing-dir-is-a-file") << "x"; }
    EXPECT_EQ(reg.set_value(kParams, "A", RegValue::dword(1)), STATUS_REGISTRY_IO_FAILED);
    EXPECT_FALSE(reg.error_text().empty());
}

TEST_F(RegistryTest, ChangesByAnotherInstanceAreSeen) {
    Registry a(file), b(file);
    ASSERT_EQ(a.set_value(kParams, "X", RegValue::dword(1)), STATUS_SUCCESS);
    EXPECT_EQ(b.get_dword(kParams, "X"), 1u);
    ASSERT_EQ(b.set_value(kParams, "Y", RegValue::dword(2)), STATUS_SUCCESS);
    EXPECT_EQ(a.get_dword(kParams, "Y"), 2u);
    EXPECT_EQ(a.get_dword(kParams, "X"), 1u);  // b's write kept a's value
}

// Two processes incrementing one value: the lock around read-modify-write
// means no increment is lost.
TEST_F(RegistryTest, ConcurrentProcessesLoseNoUpdate) {
    constexpr int kEach = 25;
    auto bump = [&] {
        Registry reg(file);
        for (int i = 0; i < kEach; ++i) {
            reg.edit([](RegistryKey& root) {
                RegistryKey& key = root.create("HKEY_LOCAL_MACHINE\\Counter");
                const RegValue* v = key.value("N");
                key.set_value("N", RegValue::dword((v ? *v->as_dword() : 0) + 1));
                return true;
            });
        }
    };
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bump();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Registry(file).get_dword("HKEY_LOCAL_MACHINE\\Counter", "N"), 2u * kEach);
}

// The hardware hive lives in memory: changes below it never reach the file
// (not even a lock file), another process does not see them, and what an
// older file holds there is neither shown nor lost.
TEST_F(RegistryTest, TheHardwareKeyIsVolatile) {
    constexpr const char* kMap = "\\Registry\\Machine\\Hardware\\ResourceMap\\Sys";
    {
        Registry reg(file);
        ASSERT_EQ(reg.set_value(kMap, ".Raw", RegValue::binary({1, 2})), STATUS_SUCCESS);
        EXPECT_EQ(reg.get(kMap, ".Raw"), RegValue::binary({1, 2}));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(file.string() + ".lock"));
        EXPECT_FALSE(Registry(file).key_exists(kMap));
    }
    write_file(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\HARDWARE\\RESOURCEMAP\\Old]\n\"V\"=dword:00000001\n\n"
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Tarnwick\\Parameters]\n\"A\"=dword:00000001\n");
    const std::string before = read_file();
    const auto inode = [&] {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_ino;
    };
    const auto first_inode = inode();
    Registry reg(file);
    EXPECT_FALSE(reg.key_exists("HKLM\\HARDWARE\\RESOURCEMAP\\Old"));
    // A whole-tree edit that changes only volatile keys, and a value set to
    // what it already is, leave the file as it was.
    ASSERT_EQ(reg.edit([](RegistryKey& root) {
        root.create("HKEY_LOCAL_MACHINE\\HARDWARE\\RESOURCEMAP\\New").set_value("V", RegValue::dword(2));
        return true;
    }),
              STATUS_SUCCESS);
    ASSERT_EQ(reg.set_value(kParams, "A", RegValue::dword(1)), STATUS_SUCCESS);
    EXPECT_EQ(inode(), first_inode);
    EXPECT_EQ(read_file(), before);
    EXPECT_FALSE(fs::exists(file.string() + ".lock")) << "nothing written, nothing to lock";
    EXPECT_EQ(reg.get_dword("HKLM\\HARDWARE\\RESOURCEMAP\\New", "V"), 2u);
    // A real change keeps the file's own old hardware text.
    ASSERT_EQ(reg.set_value(kParams, "B", RegValue::dword(2)), STATUS_SUCCESS);
    EXPECT_NE(read_file().find("RESOURCEMAP\\Old"), std::string::npos);
    EXPECT_EQ(read_file().find("RESOURCEMAP\\New"), std::string::npos);
    EXPECT_EQ(reg.get_dword("HKLM\\HARDWARE\\RESOURCEMAP\\New", "V"), 2u);
}

// A settings file in a directory the process cannot write: volatile keys
// still change, a change of the file says why it cannot be made.
TEST_F(RegistryTest, AReadOnlySettingsFileServesVolatileChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    write_file("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Soft]\n\"A\"=dword:00000001\n");
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        Registry reg(file);
        const bool volatile_ok = reg.edit([](RegistryKey& root) {
            root.create("HKEY_LOCAL_MACHINE\\HARDWARE\\X").set_value("V", RegValue::dword(1));
            return true;
        }) == STATUS_SUCCESS;
        const bool file_refused = reg.set_value("HKLM\\Soft", "A", RegValue::dword(2)) == STATUS_REGISTRY_IO_FAILED &&
                                  reg.error_text().find("Permission denied") != std::string::npos;
        ::_exit(volatile_ok && file_refused && reg.get_dword("HKLM\\Soft", "A") == 1u ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(RegistryTest, InMemoryStoreWritesNothing) {
    Registry reg;
    ASSERT_EQ(reg.set_value(kParams, "A", RegValue::dword(3)), STATUS_SUCCESS);
    EXPECT_EQ(reg.get_dword(kParams, "A"), 3u);
    EXPECT_TRUE(reg.file().empty());
}

}  // namespace
}  // namespace tarnwick::platform
