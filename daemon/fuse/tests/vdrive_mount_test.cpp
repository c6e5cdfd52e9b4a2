// The V drive through its real FUSE mount, in process.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "daemon/fuse/image_file.h"
#include "daemon/fuse/tests/mounted_host.h"
#include "driver/vdrive/tests/fat_tools.h"
#include "library/include/tarnwick.h"

namespace tarnwick::frontend::testing {
namespace {

using namespace platform;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The 53 characters do not fit an 8.3 name, so the FAT image stores this name in long-name entries
// of 13 characters, five of them here. The tests compare the same spelling in the mounted listing,
// in the mdir output and in the driver's path.
constexpr char kLongName[] = "sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)";

// A set makes the comparison independent of the order readdir returns, and a name returned twice
// would show once. A directory that cannot be opened gives an empty set, which differs from an
// empty directory: that one still holds "." and "..".
std::set<std::string> listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Returns 0 when the open succeeds, so one call can check both outcomes. The mode 0644 matters
// only for flags with O_CREAT. A successful open is closed again at once, which for a resource
// name means a create followed by a release.
int open_errno(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno;
}

// Reads exactly kImageSize bytes. A missing or short file leaves the rest zero and fails the
// gcount check here, while the caller still gets an array to compare. Bytes beyond kImageSize
// would go unnoticed.
std::array<std::uint8_t, vdrive::kImageSize> image_file(const std::filesystem::path& path) {
    std::array<std::uint8_t, vdrive::kImageSize> image{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(image.data()), image.size());
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(image.size()));
    return image;
}

using VdriveMount = MountedHost;

TEST(ImageFile, ChangesWaitForAQuietMomentWhileFlushAndShutdownWriteAtOnce) {
    const auto dir = std::filesystem::temp_directory_path() / ("tw_image_file_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "vdrive.img";
    vdrive::VDrive drive;
    const auto first = drive.snapshot();
    {
        // A quiet moment that never comes in the test: only flush() and the
        // end write.
        frontend::ImageFile file(drive, path, std::chrono::hours(1), std::chrono::hours(1));
        EXPECT_EQ(image_file(path), first);  // written at once
        ASSERT_NE(drive.create_entry("\\M\\FIRST", 10, 1), nullptr);
        file.changed();
        ASSERT_NE(drive.create_entry("\\M\\SECOND", 20, 1), nullptr);
        file.changed();
        EXPECT_EQ(image_file(path), first);  // not yet: the drive has not been quiet
        file.flush();
        EXPECT_EQ(image_file(path), drive.snapshot());
        ASSERT_NE(drive.create_entry("\\M\\THIRD", 30, 1), nullptr);
        file.changed();
    }
    EXPECT_EQ(image_file(path), drive.snapshot());  // the end wrote what was outstanding
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST_F(VdriveMount, RootShowsTheLabelsFilesAndTheFiveDirectories) {
    start(false);
    EXPECT_EQ(listing(vdrive_),
              (std::set<std::string>{".", "..", "ABOUTQ7.TXT", "TRNWLOG.TXT", "M", "V", "S", "I", "H"}));
    for (const char* d : {"M", "V", "S", "I", "H"}) {
        struct stat st {};
        ASSERT_EQ(::stat((vdrive_ / d).c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        EXPECT_EQ(listing(vdrive_ / d), (std::set<std::string>{".", ".."})) << d;
    }
    // The about file is a plain file read from the image.
    const std::string about = read_all(vdrive_ / "ABOUTQ7.TXT");
    EXPECT_EQ(about, vdrive::about_text());
    // rfind with start position 0 can match only at the beginning, so this is a prefix check: 0
    // when the text starts with the version line, npos otherwise.
    EXPECT_EQ(about.rfind("Tarnwick, Version 4.2\r\n", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat((vdrive_ / "ABOUTQ7.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), about.size());
    // 31 July 1989, 17:31:00.
    EXPECT_EQ(st.st_mtime, 617909460);
}

TEST_F(VdriveMount, TheRootCarriesTheVolumeInformation) {
    start(false);
    auto attribute = [&](const std::filesystem::path& path, const char* name) -> std::string {
        char value[64];
        const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
        return n < 0 ? "errno " + std::to_string(errno) : std::string(value, static_cast<std::size_t>(n));
    };
    EXPECT_EQ(attribute(vdrive_, "user.volume.filesystem"), "FAT");
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", vdrive::kVolumeSerialNumber);
    EXPECT_EQ(attribute(vdrive_, "user.volume.serial"), serial);
    EXPECT_EQ(attribute(vdrive_, "user.volume.label"), "Q7-TARNWICK");
    EXPECT_EQ(attribute(vdrive_, "user.other"), "errno " + std::to_string(ENODATA));
    EXPECT_EQ(attribute(vdrive_ / "M", "user.volume.label"), "errno " + std::to_string(ENODATA));
    char small[4];
    EXPECT_EQ(::getxattr(vdrive_.c_str(), "user.volume.label", small, sizeof small), -1);
    EXPECT_EQ(errno, ERANGE);
    char names[256];
    const ssize_t n = ::listxattr(vdrive_.c_str(), names, sizeof names);
    ASSERT_GT(n, 0);
    // The volume's, then the mapping socket every file names.
    EXPECT_EQ(
        std::string(names, static_cast<std::size_t>(n)),
        std::string("user.volume.filesystem\0user.volume.serial\0user.volume.label\0user.tarnwick.map_socket\0", 85));
}

TEST_F(VdriveMount, OpensWaitingInTheDriverNeverStopTheMountAnswering) {
    // More waiting opens than the mount has session threads: they hold
    // every session thread, and the relief thread reads the rest (their
    // opens on the workers) and the requests that follow.
    start();
    const unsigned waiting = frontend::default_session_threads() + 2;
    std::vector<std::thread> openers;
    std::atomic<unsigned> opened{0};
    for (unsigned i = 0; i < waiting; ++i)
        openers.emplace_back([&, i] {
            const int fd = ::open((vdrive_ / "M" / ("HOLD" + std::to_string(i))).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ++opened;
                ::close(fd);
            }
        });
    // The workers take four of them at a time; the others queue there.
    dispatcher_->wait_held(std::min(waiting, frontend::default_session_threads() - 1 + 4));
    EXPECT_EQ(read_all(vdrive_ / "ABOUTQ7.TXT"), vdrive::about_text());
    struct stat st {};
    EXPECT_EQ(::stat((vdrive_ / "M" / "OTHER").c_str(), &st), 0);
    dispatcher_->release_held();
    for (auto& t : openers) t.join();
    EXPECT_EQ(opened.load(), waiting);
}

// The kernel sends a file's release after close() has returned, and any
// session thread may take it: an open that follows the close still finds
// the file closed in the driver (a range it kept to itself free again).
TEST_F(VdriveMount, AnOpenAfterACloseFindsTheCloseDone) {
    start();
    const int first = ::open((vdrive_ / "M" / "KEEP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0) << std::strerror(errno);
    ::close(first);
    dispatcher_->wait_held(1);  // its close waits in the driver
    int second = -1;
    std::thread opener([&] { second = ::open((vdrive_ / "M" / "NEXT").c_str(), O_RDONLY | O_CLOEXEC); });
    auto reached_driver = [&] {
        const auto seen = dispatcher_->seen();
        return std::any_of(seen.begin(), seen.end(),
                           [](const Seen& s) { return s.major == MajorFunction::Create && s.name == "\\M\\NEXT"; });
    };
    // Either the open went on to the driver, or it waits for the close.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reached_driver() && host_->vdrive_fs()->opens_waiting_for_closes() == 0 &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(reached_driver()) << "opened while the close before it was still under way";
    EXPECT_EQ(host_->vdrive_fs()->opens_waiting_for_closes(), 1u);
    dispatcher_->release_held();
    opener.join();
    ASSERT_GE(second, 0) << std::strerror(errno);
    ::close(second);
}

// Primes the kernel's attribute cache with one stat, changes the image behind its back and expects
// the next stat to show the new size. Without the notifier in VdriveFs the second stat could still
// be answered from the cached attributes, which stay valid for one second.
TEST_F(VdriveMount, AChangeOfTheImageReachesWhatTheKernelCached) {
    start(false);
    const auto log = vdrive_ / "TRNWLOG.TXT";
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    const off_t before = st.st_size;
    EXPECT_EQ(static_cast<std::size_t>(before), vdrive::about_text().size());
    // The log file's size changes when it is opened (the driver sets it);
    // the kernel holds the old attributes for a second unless told.
    host_->volume().drive().create_entry("\\TRNWLOG.TXT", 4321, vdrive::kKindLog);
    // The invalidation runs on the notifier thread. Waiting for its round to end keeps the stat
    // below from racing with it and reading the old size.
    host_->vdrive_fs()->settle_notifications();
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4321);
}

TEST_F(VdriveMount, OrdinaryFilesCannotBeCreatedTruncatedOrWritten) {
    // The operations log the driver serves as TRNWLOG.TXT (the assistant
    // writes it).
    const std::string log_text = "first line of the log\r\n";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // whole log is on disk before the host starts.
    std::ofstream(dir_ / "TarnwickLog.txt", std::ios::binary) << log_text;
    start(false);
    struct Case {
        const char* name;
        int flags;
        int error;
    } cases[] = {
        {"NEWFILE.TXT", O_CREAT | O_WRONLY, EACCES},
        {"NEWFILE.TXT", O_CREAT | O_EXCL | O_WRONLY, EACCES},
        {"ABOUTQ7.TXT", O_WRONLY | O_TRUNC, EACCES},
        {"TRNWLOG.TXT", O_WRONLY | O_TRUNC, EACCES},
        {"NOSUCH.TXT", O_RDONLY, ENOENT},
    };
    // The refusals come from different places. NEWFILE.TXT is unknown to lookup, so O_CREAT leads
    // to VdriveFs::create, which asks the driver. The two O_TRUNC cases are refused in
    // VdriveFs::open before the driver is asked. NOSUCH.TXT already fails in lookup, hence ENOENT
    // and not EACCES.
    for (const Case& c : cases) EXPECT_EQ(open_errno(vdrive_ / c.name, c.flags), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(vdrive_ / "NEWFILE.TXT"));
    for (const char* name : {"ABOUTQ7.TXT", "TRNWLOG.TXT"}) {
        // Both open for writing; the write itself is refused.
        const int fd = ::open((vdrive_ / name).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name << " errno " << errno;
        EXPECT_EQ(::write(fd, "x", 1), -1) << name;
        EXPECT_EQ(errno, EACCES) << name;
        ::close(fd);
    }
    // truncate by path opens nothing; it arrives as a setattr with a new size, a different route
    // from the O_TRUNC cases above. setattr accepts a size for resource names alone, so this fixed
    // file gets EACCES.
    EXPECT_EQ(::truncate((vdrive_ / "ABOUTQ7.TXT").c_str(), 0), -1);
    EXPECT_EQ(errno, EACCES);
    // No device control reaches a directory.
    const int dir = ::open(vdrive_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    tarnwick_bank_select bank{};
    EXPECT_EQ(::ioctl(dir, TARNWICK_IOCTL_BANK_SELECT, &bank), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(dir);
    // Nor does the tree change.
    EXPECT_EQ(::mkdir((vdrive_ / "X").c_str(), 0755), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(::unlink((vdrive_ / "ABOUTQ7.TXT").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(::rename((vdrive_ / "ABOUTQ7.TXT").c_str(), (vdrive_ / "M" / "A").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    // After all the refused changes the file must still be there under its old name with its full
    // text.
    EXPECT_EQ(read_all(vdrive_ / "ABOUTQ7.TXT"), vdrive::about_text());
    // The log file reads as the log.
    EXPECT_EQ(read_all(vdrive_ / "TRNWLOG.TXT"), log_text);
}

// Reports of the driver's error reporter, collected while a test runs.
class Reports {
public:
    // The listener captures this, so the object has to stay where it was built. The members are
    // constructed before the body registers the listener, and the destructor removes it before
    // they go. As a local of the test it ends before TearDown, while the host and its reporter
    // still exist. The mutex is needed because a report may be made on a thread other than the
    // test's.
    explicit Reports(driver::ErrorReporter& reporter) : reporter_(reporter) {
        handle_ = reporter_.add_listener([this](const driver::Report& r) {
            std::lock_guard lock(mutex_);
            lines_.push_back(daemon::ConsoleLog::line_of(r));
        });
    }
    ~Reports() { reporter_.remove_listener(handle_); }
    bool contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::string all() {
        std::lock_guard lock(mutex_);
        return ::testing::PrintToString(lines_);
    }

private:
    driver::ErrorReporter& reporter_;
    int handle_ = 0;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(VdriveMount, ARefusedNameFailsWithEaccesAndTheDriverSaysWhy) {
    start(false);
    Reports reports(host_->driver().reporter());
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        // The parser refuses the name.
        {"sXa(a000#100)", "sX is unknown"},
        // The name parses; the chassis has no VME bridge (model GENERIC).
        {kLongName, "doesn't support local chassis VME transfers"},
    };
    // The report is looked for directly after the failed open, with no wait between them, so the
    // driver has to report the reason before the kernel gets its reply. The collected lines are
    // printed on a mismatch.
    for (const Case& c : cases) {
        EXPECT_EQ(open_errno(vdrive_ / "M" / c.name, O_RDONLY), EACCES) << c.name;
        EXPECT_TRUE(reports.contains(c.message)) << c.name << ": " << reports.all();
    }
    // No entry was left behind.
    EXPECT_THAT(listing(vdrive_ / "M"), UnorderedElementsAre(".", ".."));
    EXPECT_EQ(host_->volume().drive().entry_count(), 0u);
}

// Follows one resource name through lookup, two opens and two closes. The entry appears with the
// first open, is shared by the second and goes with the last close, and vdrive.img is compared
// with the in-memory image while the entry exists and again after it has gone.
TEST_F(VdriveMount, AnOpenResourceShowsItsEntryUntilTheLastClose) {
    start();
    const auto path = vdrive_ / "M" / kLongName;
    // A lookup alone opens nothing.
    struct stat st {};
    // Lookup accepts any name in a service directory and shows it as an empty file. Size 0
    // therefore means that no entry exists yet, not that the driver accepted the name.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_THAT(listing(vdrive_ / "M"), UnorderedElementsAre(".", ".."));
    for (const Seen& s : dispatcher_->seen()) EXPECT_NE(s.major, MajorFunction::Create) << s.name;

    const int first = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(first, 0) << errno;
    const int second = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(second, 0) << errno;
    EXPECT_THAT(listing(vdrive_ / "M"), UnorderedElementsAre(".", "..", kLongName));
    // Resource names have a timeout of 0, so the kernel asks again and sees the new size without
    // an invalidation. 1296 is TestDispatcher::kEntrySize.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1296);

    // vdrive.img follows, and the outside checkers accept it.
    host_->image_file()->flush();
    const auto image = image_file(dir_ / "vdrive.img");
    EXPECT_EQ(image, host_->volume().drive().snapshot());
    EXPECT_THAT(vdrive::testing::unexpected_fsck_complaints(image), ElementsAre());
    const auto mdir = vdrive::testing::mdir_lines(image, "::/M");
    EXPECT_TRUE(std::any_of(mdir.begin(), mdir.end(), [](const std::string& l) {
        return l.find(kLongName) != std::string::npos && l.find("1296") != std::string::npos;
    })) << ::testing::PrintToString(mdir);

    ::close(first);
    // close() returns before the kernel's release request has been handled. Without settle() the
    // listing below could be taken too early, and after the second close it would still show the
    // entry.
    settle();
    EXPECT_THAT(listing(vdrive_ / "M"), UnorderedElementsAre(".", "..", kLongName));
    ::close(second);
    settle();
    EXPECT_THAT(listing(vdrive_ / "M"), UnorderedElementsAre(".", ".."));
    host_->image_file()->flush();
    EXPECT_EQ(image_file(dir_ / "vdrive.img"), host_->volume().drive().snapshot());

    // Each open reached the filter as a create from this user, never as a
    // kernel-mode request, and each release as cleanup then close.
    std::map<std::uint64_t, std::vector<MajorFunction>> by_file;
    // Requests are grouped by file object, because the two handles overlap and their requests mix
    // in the overall order. Within one file the sequence is fixed, so ElementsAre can check it
    // exactly.
    for (const Seen& s : dispatcher_->seen()) {
        if (s.name != std::string("\\M\\") + kLongName) continue;
        by_file[s.file].push_back(s.major);
        EXPECT_EQ(s.mode, ProcessorMode::User);
        EXPECT_EQ(s.caller.uid, ::getuid());
        EXPECT_EQ(s.caller.gid, ::getgid());
    }
    ASSERT_EQ(by_file.size(), 2u);
    for (const auto& [file, majors] : by_file)
        EXPECT_THAT(majors, ElementsAre(MajorFunction::Create, MajorFunction::Cleanup, MajorFunction::Close));
}

// The handler has to exist even though it does nothing: the default action of SIGUSR1 would end
// the test process, and an ignored signal would not interrupt the read.
void on_signal(int) {}

TEST_F(VdriveMount, APendingReadLetsAWriteOnTheSameHandleThroughAndCompletesLater) {
    start();
    const auto path = vdrive_ / "M" / "sEa(0#10)t(2A)";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;

    std::atomic<pid_t> reader_tid{0};
    std::string got;
    std::thread reader([&] {
        reader_tid = thread_id();
        char buf[16] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
        if (n >= 0) got.assign(buf, static_cast<std::size_t>(n));
    });
    // The write is sent only once the read is known to be waiting in the dispatcher. Otherwise it
    // could overtake the read, and the test would pass without showing that the two overlap.
    dispatcher_->wait_pending(1);
    // The session thread is free: a write on the same handle goes through
    // while the read waits in the driver.
    EXPECT_EQ(::pwrite(fd, "abcd", 4, 0), 4);
    dispatcher_->complete_oldest("done");
    reader.join();
    EXPECT_EQ(got, "done");

    // The read carried the reading thread's identity.
    bool found = false;
    for (const Seen& s : dispatcher_->seen()) {
        if (s.major != MajorFunction::Read) continue;
        found = true;
        // FUSE passes the id of the calling thread as the request's pid. Both fields are therefore
        // expected to hold the reader's thread id, not the process id that getpid() returns.
        EXPECT_EQ(s.caller.pid, reader_tid.load());
        EXPECT_EQ(s.caller.tid, reader_tid.load());
        EXPECT_EQ(s.mode, ProcessorMode::User);
    }
    // Without this check the loop above would also pass if no read had been recorded at all.
    EXPECT_TRUE(found);
    ::close(fd);
}

TEST_F(VdriveMount, AnInterruptedReadCancelsItsRequest) {
    start();
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: the read returns EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    const int fd = ::open((vdrive_ / "M" / "sEa(0#10)t(2A)").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    std::atomic<int> result{1}, error{0};
    std::thread reader([&] {
        char buf[4];
        result = static_cast<int>(::read(fd, buf, sizeof buf));
        // errno belongs to the thread, so it has to be saved in the reader. Afterwards the main
        // thread would see its own value.
        error = errno;
    });
    // A signal that came before the read was blocked would run the handler and be used up. The
    // read would then wait with nothing to interrupt it, and join() would hang.
    dispatcher_->wait_pending(1);
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    reader.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(error.load(), EINTR);
    EXPECT_EQ(dispatcher_->cancelled(), 1u);
    ::close(fd);
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(VdriveMount, StoppingAnswersPendingReadsAndClosesWhatIsOpen) {
    start();
    const auto path = vdrive_ / "M" / "sEa(0#10)t(2A)";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    // A listing still open when the mount stops goes with the mount (the
    // leak checker of the sanitizer build sees it otherwise).
    DIR* held = ::opendir((vdrive_ / "M").c_str());
    ASSERT_NE(held, nullptr) << errno;
    ASSERT_NE(::readdir(held), nullptr);
    std::atomic<int> result{1};
    std::thread reader([&] {
        char buf[4];
        result = static_cast<int>(::read(fd, buf, sizeof buf));
    });
    dispatcher_->wait_pending(1);
    host_->stop();
    reader.join();
    EXPECT_EQ(result.load(), -1);
    ::close(fd);
    ::closedir(held);
    // The close the kernel could no longer send was made by the mount itself.
    EXPECT_EQ(host_->volume().drive().entry_count(), 0u);
    std::vector<MajorFunction> majors;
    for (const Seen& s : dispatcher_->seen())
        if (s.name == "\\M\\sEa(0#10)t(2A)") majors.push_back(s.major);
    EXPECT_THAT(majors,
                ElementsAre(MajorFunction::Create, MajorFunction::Read, MajorFunction::Cleanup, MajorFunction::Close));
}

}  // namespace
}  // namespace tarnwick::frontend::testing
