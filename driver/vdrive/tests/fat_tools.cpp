#include "fat_tools.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnwick::vdrive::testing {

ToolRun run_on_image(const std::array<std::uint8_t, kImageSize>& image, const std::string& before,
                     const std::string& after) {
    char path[] = "/tmp/vdrive-test-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    std::size_t done = 0;
    while (done < image.size()) {
        ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::string cmd = "MTOOLS_SKIP_CHECK=1 " + before + " " + path + " " + after + " 2>&1";
    ToolRun run;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
        int status = pclose(p);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::unlink(path);
    // The random part of the name could spell a word the callers look for
    // ("Bad"): the output names the image so.
    for (std::size_t at; (at = run.output.find(path)) != std::string::npos;)
        run.output.replace(at, sizeof path - 1, "image");
    return run;
}

std::vector<std::string> unexpected_fsck_complaints(const std::array<std::uint8_t, kImageSize>& image) {
    ToolRun run = run_on_image(image, "fsck.fat -n");
    std::vector<std::string> bad;
    // Other nonzero codes are let through, since fsck.fat also exits nonzero for the complaints
    // that are expected here.
    if (run.exit_code < 0) return {"fsck.fat did not run"};
    std::istringstream in(run.output);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    // fsck.fat prints a complaint as a line naming the file(s) followed by
    // indented lines saying what is wrong.  Keep the indented ones.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("  ", 0) != 0) continue;
        if (l.find("share clusters") != std::string::npos) continue;
        if (l.find("Truncating second to 0 bytes") != std::string::npos) continue;
        if (l.find("cluster chain length is") != std::string::npos) continue;
        if (l.find("Truncating file to") != std::string::npos) continue;
        if (l.find("Auto-copying volume label") != std::string::npos) continue;
        bad.push_back(l);
    }
    // This pass goes by keyword and covers unindented lines too. An indented line with a keyword
    // can be listed by both passes.
    for (const std::string& l : lines) {
        if (l.rfind("Volume label", 0) == 0 && l.find("different") != std::string::npos) continue;
        if (l.find("Reclaimed") != std::string::npos || l.find("Free cluster summary") != std::string::npos ||
            l.find("orphan") != std::string::npos || l.find("Orphan") != std::string::npos ||
            l.find("Bad") != std::string::npos || l.find("invalid") != std::string::npos)
            bad.push_back(l);
    }
    return bad;
}

std::vector<std::string> mdir_lines(const std::array<std::uint8_t, kImageSize>& image, const std::string& dir) {
    ToolRun run = run_on_image(image, "mdir -a -i", dir);
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace tarnwick::vdrive::testing
