// Opens and closes through the loaded driver: the main device, the device
// file's naming write, the filter above the V drive, the open count.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/transfer/tests/test_system.h"

namespace tarnwick::dispatch {
namespace {

using namespace platform;
using transfer::testing::TestSystem;
using transfer::testing::User;

// Runs creates, reads, writes and closes through a TestSystem, then compares tallies that have to
// agree: the dispatcher's open count and file records, the V drive's entries, and the calls
// counted by the test bus. Each test builds its own TestSystem, so a record or count left over
// from a failed step shows up as a nonzero figure at the end. Creates go in through open_main or
// open_vdrive, or straight to dispatch.open or a hand-built request where a test needs the same
// file object twice or a related file. The naming helper adds the NUL that ends a name sent as
// write data.
std::string naming(std::string_view name) { return std::string(name) + std::string(1, '\0'); }

// Takes one file object from unnamed device file to named master without a second create. The
// refused writes in between must leave it unnamed, otherwise the valid name further down would be
// treated as data.
TEST(Lifecycle, DeviceFileNamedByItsFirstWrite) {
    TestSystem sys;
    // Addresses 0 to 0xF hold A0 to AF, so a byte that is read back tells which address it came
    // from.
    for (int i = 0; i < 0x10; ++i) sys.vme.at(i) = static_cast<std::uint8_t>(0xA0 + i);
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_main("", f), STATUS_SUCCESS);
    EXPECT_EQ(sys.dispatch.open_count(), 1u);
    std::string got;
    EXPECT_EQ(sys.read(f, 4, 0, got), STATUS_SUCCESS);  // a device file reads nothing
    EXPECT_TRUE(got.empty());

    // 99 bytes and more are refused; the file stays a device file.
    EXPECT_EQ(sys.write(f, std::string(99, 'x'), 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sys.write(f, "", 0), STATUS_INVALID_PARAMETER);
    // A name the grammar refuses: still a device file.
    EXPECT_EQ(sys.write(f, naming("\\Q\\nothing"), 0), STATUS_INVALID_PARAMETER);

    // The range 0-1 covers two bytes. The NUL added by naming is part of the write, so the count
    // reported back includes it.
    const std::string name = naming("\\M\\sEa(0-1)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(B)e(SM32752)");
    std::uint64_t written = 0;
    ASSERT_EQ(sys.write(f, name, 0, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, name.size());
    // The re-parse did not count as another open; no V drive entry for the
    // device file itself, one for the named master.
    EXPECT_EQ(sys.dispatch.open_count(), 1u);
    EXPECT_EQ(sys.vme.open_masters, 1);
    EXPECT_EQ(sys.dispatch.vdrive().entry_count(), 1u);
    // The same file object now reads from the bus: two bytes from offset 0 give A0 A1 unchanged,
    // where the read before naming gave nothing.
    ASSERT_EQ(sys.read(f, 2, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "\xA0\xA1");
    sys.close(f);
    EXPECT_EQ(sys.vme.close_masters, 1);
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
    EXPECT_EQ(sys.dispatch.open_files(), 0u);
    EXPECT_EQ(sys.dispatch.vdrive().entry_count(), 0u);
}

// Three creates fail for different reasons, and none may leave a record or an open count behind.
TEST(Lifecycle, MainDeviceCreates) {
    TestSystem sys;
    std::shared_ptr<FileObject> f;
    // An empty name normally opens a device file, but asking for a directory turns it into a path
    // error.
    EXPECT_EQ(sys.open_main("", f, {}, false, FILE_DIRECTORY_FILE), STATUS_OBJECT_PATH_INVALID);
    // The trailing q makes the name invalid. The bus refusal below it, with a valid name, gives
    // the same status, so a caller cannot tell the two apart by the code.
    EXPECT_EQ(sys.open_main("\\M\\sEa(0#10)q", f), STATUS_NO_SUCH_FILE);
    sys.vme.refuse_masters = true;
    EXPECT_EQ(sys.open_main("\\M\\sEa(0#10)", f), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(sys.dispatch.open_files(), 0u);
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
}

TEST(Lifecycle, NamesLongerThanARecordAreRefused) {
    TestSystem sys;
    // Cut to 99 characters this name would lose its thread-only permission.
    const std::string padding(90, ' ');
    // The first part has 12 characters, so with 90 spaces and the 4 of p(T) the name has 106. A
    // cut at 99 would fall within the spaces and leave a valid name for the same range without its
    // restriction, which is why the length has to fail the open.
    const std::string name = "\\M\\sEa(0#10)" + padding + "p(T)";
    ASSERT_GT(name.size(), 99u);
    std::shared_ptr<FileObject> f;
    EXPECT_EQ(sys.open_main(name, f), STATUS_NO_SUCH_FILE);
    EXPECT_TRUE(sys.said_text("The resource name is longer than 99 characters."));
    EXPECT_EQ(sys.dispatch.open_files(), 0u);
    // A long extension after the "." is not part of the name.
    EXPECT_EQ(sys.open_main("\\M\\sEa(0#10)p(T)." + std::string(120, 'X'), f), STATUS_SUCCESS);
    sys.close(f);
}

// Calls dispatch.open again with a file object that already has a record. A master record is
// returned as it is, while a device record takes on the new name; neither adds to the open count.
TEST(Lifecycle, SecondCreateOfAFileObjectReturnsItsRecord) {
    TestSystem sys;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_main("\\M\\sEa(0#10)", f), STATUS_SUCCESS);
    Opener who;
    const grammar::Request* again = sys.dispatch.open(f.get(), "\\M\\sEa(100#10)", who);
    ASSERT_NE(again, nullptr);
    // A start of 0 instead of 0x100 shows that the second name was ignored. The single master
    // opened on the bus confirms it.
    EXPECT_EQ(again->master()->start, 0u);
    EXPECT_EQ(sys.vme.open_masters, 1);
    EXPECT_EQ(sys.dispatch.open_count(), 1u);
    sys.close(f);

    // A device file is parsed again by a further create, but counted once.
    std::shared_ptr<FileObject> d;
    ASSERT_EQ(sys.open_main("", d), STATUS_SUCCESS);
    const grammar::Request* named = sys.dispatch.open(d.get(), "\\M\\sEa(100#10)", who);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->kind, grammar::RequestKind::master);
    EXPECT_EQ(sys.dispatch.open_count(), 1u);
    sys.close(d);
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
    // The count fell to zero twice in this test, once after each half, and each fall is one last
    // close.
    EXPECT_EQ(sys.vme.last_closes, 2);
}

// Mixes a master on the main device, an unnamed device file and a V drive file to show that they
// share one count. The vendor's first open belongs to the step from 0 to 1 and its last close to
// the step from 1 to 0.
TEST(Lifecycle, FirstOpenAndLastCloseCallTheVendorOnce) {
    TestSystem sys;
    std::shared_ptr<FileObject> a, b, c;
    ASSERT_EQ(sys.open_main("\\M\\sEa(0#10)", a), STATUS_SUCCESS);
    ASSERT_EQ(sys.open_main("", b), STATUS_SUCCESS);
    ASSERT_EQ(sys.open_vdrive("\\M\\sEa(20#10)", c), STATUS_SUCCESS);
    EXPECT_EQ(sys.vme.first_opens, 1);
    EXPECT_EQ(sys.dispatch.open_count(), 3u);
    sys.close(a);
    sys.close(c);
    // The unnamed device file b is still open, and that is enough to hold back the last close
    // although both masters are gone.
    EXPECT_EQ(sys.vme.last_closes, 0);
    sys.close(b);
    EXPECT_EQ(sys.vme.last_closes, 1);
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
}

// The master is opened on the bus before the vendor's first open fails, so the failure has to undo
// the master, the record and the count.
TEST(Lifecycle, FailingFirstOpenLeavesTheCountAtZero) {
    TestSystem sys;
    sys.vme.first_open_status = STATUS_UNSUCCESSFUL;
    std::shared_ptr<FileObject> f;
    // The vendor's own status does not come through; the opener sees the same code as for a bad
    // name.
    EXPECT_EQ(sys.open_main("\\M\\sEa(0#10)", f), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
    EXPECT_EQ(sys.vme.close_masters, 1);  // the master opened for it is released
    EXPECT_EQ(sys.dispatch.open_files(), 0u);
    // A first open that failed is not paired with a last close.
    EXPECT_EQ(sys.vme.last_closes, 0);
    // The next open tries the vendor again and counts from zero.
    sys.vme.first_open_status = STATUS_SUCCESS;
    ASSERT_EQ(sys.open_main("\\M\\sEa(0#10)", f), STATUS_SUCCESS);
    // The counter includes the failed call, so one failure and one success make 2.
    EXPECT_EQ(sys.vme.first_opens, 2);
    EXPECT_EQ(sys.dispatch.open_count(), 1u);
    sys.close(f);
    EXPECT_EQ(sys.vme.last_closes, 1);
}

// Runs a table of V drive creates through the filter and checks the status, whether the file
// system saw the request, and whether a record was made.
TEST(Lifecycle, FilterDecisions) {
    TestSystem sys;
    // The last two flags are independent: an ordinary file may reach the file system without a
    // record, and a denied create has neither.
    struct Case {
        const char* note;
        std::string name;
        std::uint32_t options;
        std::uint8_t disposition;
        NTSTATUS status;
        bool reaches_file_system;
        bool record;
    };
    // The disposition matters as much as the name. \AB passes with FILE_OPEN but is denied with
    // FILE_CREATE and FILE_OVERWRITE_IF, before the file system sees it. The master resource may
    // ask for FILE_OPEN_IF, because the filter turns that into a plain open.
    const Case cases[] = {
        {"root directory", "\\", FILE_DIRECTORY_FILE, FILE_OPEN, STATUS_SUCCESS, true, false},
        {"short name", "\\AB", 0, FILE_OPEN, STATUS_SUCCESS, true, false},
        {"wildcard", "\\M\\*", 0, FILE_OPEN, STATUS_SUCCESS, true, false},
        {"directory of a service", "\\M\\SUB", FILE_DIRECTORY_FILE, FILE_OPEN, STATUS_SUCCESS, true, false},
        {"about file", "\\ABOUTQ7.TXT", 0, FILE_OPEN, STATUS_SUCCESS, true, false},
        {"about file replaced", "\\ABOUTQ7.TXT", 0, FILE_OVERWRITE, STATUS_ACCESS_DENIED, false, false},
        {"log file", "\\TRNWLOG.TXT", 0, FILE_OPEN, STATUS_SUCCESS, true, true},
        {"master resource", "\\M\\sEa(0#10)", 0, FILE_OPEN_IF, STATUS_SUCCESS, true, true},
        {"new ordinary file", "\\NEWFILE.TXT", 0, FILE_CREATE, STATUS_ACCESS_DENIED, false, false},
        {"new short file", "\\AB", 0, FILE_CREATE, STATUS_ACCESS_DENIED, false, false},
        {"overwrite a short file", "\\AB", 0, FILE_OVERWRITE_IF, STATUS_ACCESS_DENIED, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        // Without this, a request from the previous case would count as this case reaching the
        // file system.
        sys.fs.seen.clear();
        std::shared_ptr<FileObject> f;
        const std::size_t files_before = sys.dispatch.open_files();
        EXPECT_EQ(sys.open_vdrive(c.name, f, {}, c.options, c.disposition), c.status);
        EXPECT_EQ(!sys.fs.seen.empty(), c.reaches_file_system);
        EXPECT_EQ(sys.dispatch.open_files(), files_before + (c.record ? 1 : 0));
        if (c.record && !sys.fs.seen.empty()) {
            // Resources are opened, never created, with write-through and random access.
            const std::uint32_t options = sys.fs.seen.back().options;
            // The top 8 bits of the options hold the disposition. The master case sends
            // FILE_OPEN_IF, yet FILE_OPEN must arrive here, or the file system could create a file
            // with the resource's name.
            EXPECT_EQ(options >> 24, FILE_OPEN);
            EXPECT_EQ(options & (FILE_WRITE_THROUGH | FILE_RANDOM_ACCESS), FILE_WRITE_THROUGH | FILE_RANDOM_ACCESS);
        }
        if (c.name == "\\TRNWLOG.TXT") {
            std::string got;
            // Bytes 6 to 11 of the log are "line" and its line end, so the offset is honoured and
            // the data comes from the log's contents.
            EXPECT_EQ(sys.read(f, 6, 6, got), STATUS_SUCCESS);
            EXPECT_EQ(got, "line\r\n");
            // The log is read-only through the V drive even though its open succeeded.
            EXPECT_EQ(sys.write(f, "x", 0), STATUS_ACCESS_DENIED);
        }
        // A denied create can leave f empty, so there is nothing to close in those cases.
        if (f) sys.close(f);
        EXPECT_EQ(sys.dispatch.open_files(), files_before);
    }
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
}

// The log's name can be opened even when no log exists on disk. The missing file shows up at the
// read as end of file, and writes stay denied, so opening it does not give a way to create the
// log.
TEST(Lifecycle, LogFileBeforeAnyLogWasWritten) {
    TestSystem sys;
    std::filesystem::remove(sys.log_path);
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_vdrive("\\TRNWLOG.TXT", f), STATUS_SUCCESS);
    std::string got;
    EXPECT_EQ(sys.read(f, 10, 0, got), STATUS_END_OF_FILE);
    EXPECT_EQ(sys.write(f, "x", 0), STATUS_ACCESS_DENIED);
    sys.close(f);
}

// The master is already open when the file system refuses the create. The refusal must close it
// again and reach the opener with its own status, not the dispatcher's generic one.
TEST(Lifecycle, FileSystemRefusalClosesTheResourceAgain) {
    TestSystem sys;
    sys.fs.create_status = STATUS_OBJECT_NAME_NOT_FOUND;
    std::shared_ptr<FileObject> f;
    EXPECT_EQ(sys.open_vdrive("\\M\\sEa(0#10)", f), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(sys.dispatch.open_files(), 0u);
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
    EXPECT_EQ(sys.vme.close_masters, 1);
    EXPECT_EQ(sys.dispatch.vdrive().entry_count(), 0u);
}

// Reads of V drive files split on whether the file has a record: the master is answered from the
// bus, and the about file by the file system.
TEST(Lifecycle, VdriveFilesAreRoutedByKind) {
    TestSystem sys;
    sys.vme.at(0x40) = 0x5A;
    std::shared_ptr<FileObject> m;
    ASSERT_EQ(sys.open_vdrive("\\M\\sEa(40#10)f(H1)", m), STATUS_SUCCESS);
    std::string got;
    ASSERT_EQ(sys.read(m, 2, 0, got), STATUS_SUCCESS);
    // The byte 0x5A at address 0x40 comes back as the two characters "5A", so this is formatted
    // text and not raw memory.
    EXPECT_EQ(got, "5A");
    // A file without a record goes to the file system.
    sys.fs.seen.clear();
    std::shared_ptr<FileObject> about;
    ASSERT_EQ(sys.open_vdrive("\\ABOUTQ7.TXT", about), STATUS_SUCCESS);
    EXPECT_EQ(sys.read(about, 4, 0, got), STATUS_SUCCESS);
    ASSERT_FALSE(sys.fs.seen.empty());
    EXPECT_EQ(sys.fs.seen.back().major, MajorFunction::Read);
    sys.close(about);
    sys.close(m);
}

// Asking for p(D) is not enough to get past another opener's p(T): the caller must also belong to
// the debugger group or be uid 0.
TEST(Lifecycle, DebuggerClaimsNeedPrivilege) {
    DispatchSettings settings;
    // The second number in User is the gid, so the member below qualifies through group 50
    // although its uid is 1002.
    settings.debugger_gid = 50;
    TestSystem sys(settings);
    std::shared_ptr<FileObject> owner, plain, member, root;
    ASSERT_EQ(sys.open_main("\\M\\sEa(a000#100)p(T)", owner, User{1000, 1000, 1, 2}), STATUS_SUCCESS);
    // A user who claims to be a debugger is held to the thread rule.
    EXPECT_EQ(sys.open_main("\\M\\sEa(a000#100)p(D)", plain, User{1001, 1001, 3, 4}), STATUS_NO_SUCH_FILE);
    // The range a000#100 starts at A000 and is 0x100 bytes long, so its last address is A000 + 100
    // - 1 = A0FF. Thread 2 is the last number in the owner's User.
    EXPECT_TRUE(sys.said_text("VME read space from A000 to A0FF is restricted to debuggers or thread 2 only."));
    EXPECT_TRUE(sys.said_text("This request was denied because of a security conflict."));
    EXPECT_EQ(sys.open_main("\\M\\sEa(a000#100)p(D)", member, User{1002, 50, 5, 6}), STATUS_SUCCESS);
    EXPECT_EQ(sys.open_main("\\M\\sEa(a000#100)p(D)", root, User{0, 0, 7, 8}), STATUS_SUCCESS);
    sys.close(member);
    sys.close(root);
    sys.close(owner);
}

// Six threads ask for the same range, each restricting it to itself, so exactly one may win. If
// the conflict check and the insertion of the record were separate steps, two threads could both
// find the range free. The race is repeated for 50 rounds because a single one may miss that gap.
TEST(Lifecycle, ConcurrentOpensCannotPassTheCheckAgainstEachOther) {
    TestSystem sys;
    for (int round = 0; round < 50; ++round) {
        constexpr int kThreads = 6;
        // One slot per thread, sized in advance: the threads write to different elements and need
        // no lock.
        std::vector<std::shared_ptr<FileObject>> files(kThreads);
        std::vector<NTSTATUS> results(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // All start together.
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                results[i] = sys.open_main("\\M\\sEa(a000#100)p(T)", files[i], User{1000, 1000, 10 + i, 100 + i});
            });
        }
        // The results and files may be read only after the join.
        for (auto& t : threads) t.join();
        EXPECT_EQ(std::count(results.begin(), results.end(), STATUS_SUCCESS), 1) << "round " << round;
        for (auto& f : files)
            if (f) sys.close(f);
        // A winner left over from this round would block all six opens of the next, so the test
        // stops here instead of reporting misleading failures.
        ASSERT_EQ(sys.dispatch.open_files(), 0u);
    }
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
}

TEST(Lifecycle, CloseWaitsForTheTransferUsingTheRecord) {
    TestSystem sys;
    sys.vme.at(0x10) = 0x42;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_main("\\M\\sEa(10#10)f(H1)", f), STATUS_SUCCESS);
    std::atomic<bool> closed{false};
    std::thread closer;
    bool closed_inside = true;
    sys.vme.during_transfer = [&] {
        // A close arrives while the pass runs: it must not free the record
        // under the pass.
        closer = std::thread([&] {
            sys.dispatch.close(f.get(), false);
            closed = true;
        });
        // Until the close waits for this pass (or, not waiting, has ended).
        while (sys.dispatch.closes_waiting() == 0 && !closed.load()) std::this_thread::yield();
        closed_inside = closed.load();
    };
    std::string got;
    EXPECT_EQ(sys.read(f, 2, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "42");
    closer.join();
    EXPECT_FALSE(closed_inside);
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(sys.dispatch.open_files(), 0u);
    // A request that starts after the close finds no file.
    sys.vme.during_transfer = nullptr;
    EXPECT_EQ(sys.read(f, 2, 0, got), STATUS_INVALID_PARAMETER);
}

TEST(Lifecycle, QueryInformationOfTheMainDevice) {
    TestSystem sys;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(sys.open_main("", f), STATUS_SUCCESS);
    DeviceObject& main = *sys.driver.main_device();
    // Builds the query by hand, since the information class and length go into the stack location.
    // The returned request keeps the answer for the checks below.
    auto query = [&](std::uint32_t cls, std::uint32_t length) {
        auto irp = Irp::create(main.stack_size());
        IoStackLocation& loc = irp->next_location();
        loc.major_function = MajorFunction::QueryInformation;
        loc.file_object = f;
        loc.file_information = {length, cls};
        // The filler 0xEE makes bytes the driver did not write visible; a zero-filled buffer would
        // hide them.
        irp->storage.assign(length, std::byte{0xEE});
        irp->system_buffer = irp->storage;
        EXPECT_EQ(sys.kernel.io().send_and_wait(main, *irp), irp->io_status.status);
        return irp;
    };
    auto basic = query(FileBasicInformation, 40);
    EXPECT_EQ(basic->io_status.status, STATUS_SUCCESS);
    EXPECT_EQ(basic->io_status.information, 40u);
    // One 64-bit time, lowest byte first. Basic information starts with four such times at offsets
    // 0, 8, 16 and 24, and all four must be equal here.
    const std::uint8_t time[8] = {0x00, 0x00, 0x49, 0xA5, 0x7A, 0xDA, 0xBA, 0x01};
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(std::to_integer<std::uint8_t>(basic->storage[8 * t + i]), time[i]);
    // The attributes follow the four times at offset 32; 0x80 is FILE_ATTRIBUTE_NORMAL.
    EXPECT_EQ(std::to_integer<std::uint8_t>(basic->storage[32]), 0x80);
    auto standard = query(FileStandardInformation, 24);
    EXPECT_EQ(standard->io_status.information, 24u);
    // Byte 21 is the one nonzero byte. The others must have been cleared, not left at the filler
    // value.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(std::to_integer<std::uint8_t>(standard->storage[i]), i == 21 ? 0x80 : 0) << i;
    auto position = query(FilePositionInformation, 8);
    EXPECT_EQ(position->io_status.information, 8u);
    EXPECT_EQ(query(99, 64)->io_status.status, STATUS_INVALID_PARAMETER);
    sys.close(f);
}

}  // namespace
}  // namespace tarnwick::dispatch

namespace tarnwick::dispatch {
namespace {

// Sends a create whose name is relative to another file object and checks the full name the filter
// stored for it.
TEST(Lifecycle, FilterJoinsRelatedNames) {
    TestSystem sys;
    DeviceObject& filter = *sys.driver.filter_device();
    auto directory = FileObject::create();
    directory->file_name = "\\M";
    auto file = FileObject::create();
    // Joined to "\M" this needs a separator between the parts. The stored name is also in upper
    // case, so sEa becomes SEA.
    file->file_name = "sEa(0#10)";
    file->related_file_object = directory;
    file->device_object = sys.driver.disk_device();
    auto irp = Irp::create(filter.stack_size());
    irp->requestor_mode = ProcessorMode::User;
    irp->caller = {1000, 1000, 1, 2};
    IoStackLocation& loc = irp->next_location();
    loc.major_function = MajorFunction::Create;
    loc.file_object = file;
    loc.create.set_disposition(FILE_OPEN);
    ASSERT_EQ(sys.kernel.io().send_and_wait(filter, *irp), STATUS_SUCCESS);
    // For a file object with a master record, open returns that record and ignores the name, so
    // here it serves as a lookup.
    const grammar::Request* record = sys.dispatch.open(file.get(), "", Opener{});
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name(), "\\M\\SEA(0#10)");
    EXPECT_EQ(record->kind, grammar::RequestKind::master);
    sys.dispatch.close(file.get(), false);
    EXPECT_EQ(sys.dispatch.open_count(), 0u);
}

}  // namespace
}  // namespace tarnwick::dispatch
