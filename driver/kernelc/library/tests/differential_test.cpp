// Programs that use the library in the common subset of C and Kernel C,
// compiled with gcc against the system's headers and run through the engine
// against the Kernel C headers, each in a fresh directory: output and exit
// status must be identical.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace tarnwick::kernelc::library::testing {
namespace {

namespace fs = std::filesystem;

std::string shell(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

TEST(Differential, LibraryProgramsMatchGcc) {
    int status = 0;
    shell("gcc --version >/dev/null 2>&1", status);
    if (status != 0) GTEST_SKIP() << "gcc is not installed";
    std::vector<fs::path> list;
    for (const auto& e : fs::directory_iterator(LIBRARY_PROGRAMS_DIR))
        if (e.path().extension() == ".c") list.push_back(e.path());
    std::sort(list.begin(), list.end());
    ASSERT_FALSE(list.empty());
    for (const fs::path& src : list) {
        SCOPED_TRACE(src.filename().string());
        TempTree native_dir, kc_dir;
        fs::path exe = native_dir.path() / "prog";
        std::string built = shell("gcc -w -O0 -fsigned-char -o " + exe.string() + " " + src.string() + " 2>&1", status);
        ASSERT_EQ(status, 0) << built;
        // A program's console input is the .in file beside it, if there is one.
        fs::path input_file = fs::path(src).replace_extension(".in");
        std::string input;
        if (fs::exists(input_file)) {
            std::ifstream f(input_file, std::ios::binary);
            input.assign(std::istreambuf_iterator<char>(f), {});
        }
        int native_status = -1;
        std::string native = shell("cd " + native_dir.path().string() + " && ./prog <" +
                                       (fs::exists(input_file) ? input_file.string() : std::string("/dev/null")),
                                   native_status);

        std::ifstream in(src);
        std::stringstream text;
        text << in.rdbuf();
        TestHost host(input);
        host.set_files_dir(kc_dir.path());
        Outcome o = run(host, text.str());
        ASSERT_EQ(o.result.error, 0) << o.result.message << " at line " << o.result.position.line;
        EXPECT_EQ(o.output, native);
        EXPECT_EQ(o.result.exit_code & 0xFF, native_status);
        fs::remove(exe);
        for (const auto& e : fs::directory_iterator(native_dir.path())) {
            std::string name = e.path().filename().string();
            EXPECT_EQ(kc_dir.read(name), native_dir.read(name)) << name;
        }
    }
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing
