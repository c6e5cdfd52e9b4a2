// kcrun [--include DIR] [--files DIR] [--drive X=DIR]... [--status-log FILE]
//       [--max-statements N] [--timeout SECONDS] program.c [args...]
// Runs a Kernel C program with its console on stdin and stdout.  Include
// files come from DIR (by default the installed include files beside the
// program, else the project's kernelc-include); the files
// the program opens live below the --files tree, and a name "X:..." starts
// at the directory --drive gives for X, relative to the tree (default: the
// directory X below it).  Messages of streams 2..4 appear on stderr;
// commands the program hands to system() are shown, never run; --status-log
// keeps every status record in FILE.  --max-statements and --timeout bound
// the run (a statement count, seconds of wall time); the first one reached
// stops it.
// The exit status is the program's exit code (low 8 bits); a numbered error
// prints its file, line, number and text on stderr and exits with the error
// number (1..99); a stopped run exits with 255; usage errors exit with 2.
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console_host.h"
#include "engine/engine.h"
#include "platform/installed_data.h"
#include "tarnwick_version.h"

namespace {
int usage(std::FILE* out = stderr) {
    std::fprintf(out,
                 "usage: kcrun [--include DIR] [--files DIR] [--drive X=DIR]... [--status-log FILE]\n"
                 "             [--max-statements N] [--timeout SECONDS] program.c [arguments...]\n");
    return out == stderr ? 2 : 0;
}

// An installed kcrun finds the include files where the installation put
// them, relative to itself; one in a build tree uses the checkout's.
std::string default_include_dir() {
    const auto installed = tarnwick::platform::installed_directory(TARNWICK_KERNELC_INSTALLED_INCLUDE_DIR);
    return installed ? installed->string() : TARNWICK_KERNELC_INCLUDE_DIR;
}

// A whole number above 0 (the bounds).
bool positive(const char* text, std::uint64_t& out) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc{} && p == end && out > 0;
}
}  // namespace

int main(int argc, char** argv) {
    using namespace tarnwick::kernelc;
    std::string include_dir = default_include_dir(), files_dir, status_log, program;
    std::vector<std::pair<char, std::string>> drives;
    std::vector<std::string> args;
    std::uint64_t max_statements = 0, timeout_seconds = 0;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--include" && i + 1 < argc)
            include_dir = argv[++i];
        else if (a == "--files" && i + 1 < argc)
            files_dir = argv[++i];
        else if (a == "--status-log" && i + 1 < argc)
            status_log = argv[++i];
        else if (a == "--max-statements" && i + 1 < argc) {
            if (!positive(argv[++i], max_statements)) return usage();
        } else if (a == "--timeout" && i + 1 < argc) {
            if (!positive(argv[++i], timeout_seconds) || timeout_seconds > 86400 * 365) return usage();
        } else if (a == "--drive" && i + 1 < argc) {
            std::string d = argv[++i];
            if (d.size() < 2 || d[1] != '=' || !std::isalpha(static_cast<unsigned char>(d[0]))) return usage();
            drives.emplace_back(d[0], d.substr(2));
        } else if (a == "--help" || a == "-h")
            return usage(stdout);
        else if (a == "--version") {
            std::puts("kcrun (Tarnwick) " TARNWICK_VERSION);
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a != "-")
            return usage();
        else
            break;
    }
    if (i >= argc) return usage();
    program = argv[i++];
    std::ifstream f(program, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "kcrun: cannot read %s: %s\n", program.c_str(), std::strerror(errno));
        return 2;
    }
    std::stringstream text;
    text << f.rdbuf();

    ConsoleHost host(STDIN_FILENO, stdout);
    host.set_origin(program);
    if (!include_dir.empty()) host.set_include_dir(include_dir);
    if (!files_dir.empty()) host.set_files_dir(files_dir);
    for (auto& [letter, dir] : drives) host.map_drive(letter, dir);
    if (!status_log.empty()) host.set_status_log(status_log);
    Engine engine(host);
    args.push_back("Tarnwick");
    for (; i < argc; ++i) args.push_back(argv[i]);
    std::optional<std::chrono::milliseconds> limit;
    if (timeout_seconds) limit = std::chrono::seconds(timeout_seconds);
    host.set_bounds(max_statements, limit);
    RunResult r = engine.run(text.str(), args);
    std::fflush(stdout);
    if (r.error != 0) {
        std::string where = r.file_name.empty() ? program : r.file_name;
        std::fprintf(stderr, "%s:%d: error %d: %s\n", where.c_str(), r.position.line, r.error, r.message.c_str());
        return r.error;
    }
    if (r.stopped) {
        if (host.ended() == ConsoleHost::Ended::statements)
            std::fprintf(stderr, "kcrun: stopped after %llu statements\n",
                         static_cast<unsigned long long>(max_statements));
        else if (host.ended() == ConsoleHost::Ended::time)
            std::fprintf(stderr, "kcrun: stopped after %llu seconds\n",
                         static_cast<unsigned long long>(timeout_seconds));
        return 255;
    }
    return r.exit_code & 0xFF;
}
