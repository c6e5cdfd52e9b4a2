// The file tree and the host's status log, used directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "library/nt_status.h"

namespace tarnwick::kernelc::library::testing {
namespace {

TEST(SandboxFiles, WhatCannotBeOpenedAndWhy) {
    TempTree tree;
    tree.write("dir/file.txt", "x");
    ASSERT_EQ(::mkfifo((tree.path() / "fifo").c_str(), 0600), 0);
    SandboxFiles files(tree.path());
    struct Case {
        const char* name;
        int flags;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"dir", 0, kStatusFileIsADirectory},
        {"fifo", 0, kStatusAccessDenied},  // only regular files, and no waiting for a writer
        {"dir\\*.txt", 0, kStatusObjectNameInvalid},
        {"dir\\file.txt:stream", 0, kStatusObjectNameInvalid},
        {"missing\\file.txt", 0x100, kStatusObjectPathNotFound},
        {"dir\\file.txt\\deeper", 0, kStatusObjectPathNotFound},
        {"dir\\", 0, kStatusFileIsADirectory},
        {"dir\\file.txt", 3, kStatusInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t status = 0;
        EXPECT_EQ(files.open(c.name, c.flags, status), -1);
        EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(files.open_count(), 0u);
    std::uint32_t status = 1;
    std::int64_t h = files.open("DIR/FILE.TXT", 0, status);
    EXPECT_GE(h, 3);
    EXPECT_EQ(status, kStatusSuccess);
    std::uint8_t buf[4];
    EXPECT_EQ(files.read(h, buf, status), 1);
    EXPECT_EQ(files.read(h, buf, status), 0);
    EXPECT_EQ(status, kStatusEndOfFile);
    EXPECT_EQ(files.close(h), 0);
    EXPECT_EQ(files.close(h), -1);
    EXPECT_EQ(files.read(h, buf, status), -1);
    EXPECT_EQ(status, kStatusInvalidHandle);
}

TEST(SandboxFiles, DriveMappingsStayBelowTheTree) {
    TempTree outer;
    outer.write("tree/d/x.txt", "inside");
    outer.write("y.txt", "outside");
    SandboxFiles files(outer.path() / "tree");
    files.map_drive('a', "d");
    files.map_drive('B', "../..");
    files.map_drive('C', "/");
    std::uint32_t status = 0;
    EXPECT_GE(files.open("A:x.txt", 0, status), 3);
    EXPECT_EQ(files.open("b:y.txt", 0, status), -1);
    EXPECT_EQ(status, kStatusNoSuchFile);
    EXPECT_GE(files.open("C:\\d\\x.txt", 0, status), 3);  // "/" is the tree's top
}

TEST(SandboxFiles, NoTreeMeansNoFiles) {
    SandboxFiles files;
    std::uint32_t status = 0;
    EXPECT_EQ(files.open("x.txt", 0x100, status), -1);
    EXPECT_EQ(status, kStatusNoSuchFile);
}

TEST(SandboxHost, StatusLogKeepsOneLinePerRecord) {
    TempTree tree;
    TestHost host;
    host.set_status_log(tree.path() / "ring.log");
    host.set_origin("job.c");
    host.status_message(-1, "two\nlines\\");
    host.status_message(0, "cmd arg");
    EXPECT_EQ(tree.read("ring.log"), "-1\tjob.c\ttwo\\x0alines\\\\\n0\tjob.c\tcmd arg\n");
    ASSERT_EQ(host.status_ring().size(), 2u);
    EXPECT_EQ(host.status_ring()[0].text, "two\nlines\\");
}

}  // namespace
}  // namespace tarnwick::kernelc::library::testing
