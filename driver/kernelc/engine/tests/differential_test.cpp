// Programs in the common subset of C and Kernel C: compiled with gcc and run
// with kcrun; standard output and exit status must be identical.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Ran {
    std::string output;
    int status = -1;
};

Ran run_command(const std::string& command) {
    Ran r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::vector<fs::path> programs() {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(PROGRAMS_DIR))
        if (e.path().extension() == ".c") v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Differential, KcrunMatchesGcc) {
    if (std::system("gcc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcc is not installed";
    fs::path work = fs::temp_directory_path() / ("kcdiff-" + std::to_string(::getpid()));
    fs::create_directories(work);
    auto list = programs();
    ASSERT_GE(list.size(), 8u);
    for (const auto& src : list) {
        SCOPED_TRACE(src.filename().string());
        fs::path exe = work / src.stem();
        // The programs name no headers: gcc gets the declarations from -include.
        std::string cc = "gcc -w -O0 -fsigned-char -include stdio.h -include string.h -include stdlib.h -o " +
                         exe.string() + " " + src.string() + " 2>&1";
        Ran built = run_command(cc);
        ASSERT_EQ(built.status, 0) << built.output;
        Ran native = run_command(exe.string() + " </dev/null");
        Ran kc = run_command(std::string(KCRUN_PATH) + " " + src.string() + " </dev/null 2>&1");
        EXPECT_EQ(kc.output, native.output);
        EXPECT_EQ(kc.status, native.status);
    }
    fs::remove_all(work);
}

TEST(Kcrun, ReportsErrorsAndExitCodes) {
    fs::path work = fs::temp_directory_path() / ("kcrun-" + std::to_string(::getpid()));
    fs::create_directories(work);
    struct Case {
        const char* text;
        const char* input;
        std::string expected;  // stdout and stderr together
        int status;
    } cases[] = {
        {"int main() { return 300; }", "", "", 300 & 0xFF},
        {"int main() {\n  int *p = 0;\n  return *p;\n}\n", "",
         "prog.c:3: error 89: attempt to read from an invalid address\n", 89},
        {"int main() { int c, n = 0; while ((c = getchar()) != -1) n++; printf(\"%d\", n); exit(n); }", "abcde", "5",
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path src = work / "prog.c";
        std::ofstream(src) << c.text;
        std::ofstream(work / "in.txt") << c.input;
        Ran r = run_command("cd " + work.string() + " && " + KCRUN_PATH + " prog.c <in.txt 2>&1");
        EXPECT_EQ(r.output, c.expected);
        EXPECT_EQ(r.status, c.status);
    }
    fs::remove_all(work);
}

}  // namespace
