#include "samples/msgdemo/msgdemo_dialog.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <cstdint>

#include "library/include/tarnwick.h"

namespace tarnwick::samples {

namespace {

constexpr char kFileName[] = "M/sEa(0-1)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(B)e(SM32752)";
constexpr char kMappedName[] = "V/sEa(0#4)t(4)rNwNp(rAwA)c(DC3MS)i(S800)e(SM32752)";
constexpr char kInterruptName[] = "H/I(2)L(0)H(255)T(100000000)";
constexpr std::size_t kEventRecordSize = 20;

std::uint32_t own_thread_id() { return static_cast<std::uint32_t>(::gettid()); }

// An open file of the V drive, closed when it goes.
struct File {
    explicit File(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd;
};

// A little-endian field of an event record.
std::uint64_t field(const std::uint8_t* record, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{record[at + i]} << (8 * i);
    return v;
}

// The signal that ends a handler thread's pending read (the file system
// cancels the read when its caller is interrupted).
int stop_signal() {
    static const int number = [] {
        const int n = SIGRTMIN + 4;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        ::sigaction(n, &action, nullptr);
        return n;
    }();
    return number;
}

// The count of bus errors since boot comes from the library's system
// functions, which it does not have; until it does, this is what that query
// gives when it cannot ask the driver.
int total_bus_errors() { return 0; }

}  // namespace

MessageDemo::MessageDemo(std::filesystem::path vdrive, QWidget* parent) : QDialog(parent), vdrive_(std::move(vdrive)) {
    setWindowTitle("Tarnwick MFC Windows Message Detection Demo");
    show_box = [this](const QString& title, const QString& text) { QMessageBox::information(this, title, text); };

    auto* grid = new QGridLayout(this);
    struct Button {
        int id;
        const char* caption;
        void (MessageDemo::*action)();
    };
    const Button buttons[] = {
        {1000, "Generate Bus Error - via VME mapped through File I/O", &MessageDemo::bus_error_through_file},
        {1002, "Generate Bus Error - via Mapped VME memory", &MessageDemo::bus_error_through_mapping},
        {1001, "Generate Simulated (false) Bus Error", &MessageDemo::false_bus_error},
        {1003, "Service  VME Interrupt Level 2 for 10 seconds.", &MessageDemo::service_interrupt},
    };
    int row = 0;
    for (const Button& b : buttons) {
        auto* button = new QPushButton(b.caption);
        button->setObjectName(QString("button%1").arg(b.id));
        connect(button, &QPushButton::clicked, this, [this, action = b.action] { (this->*action)(); });
        grid->addWidget(button, row++, 0);
    }
    auto* note = new QLabel("Reading A32 address 0 is assumed to produce a bus error.");
    note->setWordWrap(true);
    grid->addWidget(note, 0, 1, 2, 1);
    auto* about_button = new QPushButton("About msgdemo...");
    connect(about_button, &QPushButton::clicked, this, [this] { about(); });
    grid->addWidget(about_button, 2, 1);
    auto* exit_button = new QPushButton("Exit");
    connect(exit_button, &QPushButton::clicked, this, &QDialog::accept);
    grid->addWidget(exit_button, 3, 1);

    // Messages posted to this thread wake the dialog through the endpoint.
    if (tarnwick_message_endpoint_open() == 0) {
        const int fd = tarnwick_message_fd();
        if (fd >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { take_messages(); });
        }
    }
}

MessageDemo::~MessageDemo() {
    notifier_.reset();
    tarnwick_message_endpoint_close();
}

void MessageDemo::take_messages() {
    tarnwick_message m{};
    while (tarnwick_message_take(&m) == 1) {
        if (m.message != kBusErrorMessage) continue;
        show_box("Bus Error Message Recieved",
                 QString::asprintf("(Winapp) Bus Error, Parameter Received %llxh ThreadID %xh.  Total Bus Errors since "
                                   "boot: %d",
                                   static_cast<unsigned long long>(m.lparam), own_thread_id(), total_bus_errors()));
    }
}

void MessageDemo::bus_error_through_file() {
    const File file(vdrive_ / kFileName);
    if (file.fd < 0) {
        show_box("Error", "Couldn't Open the Tarnwick resource to test error mechanism");
        return;
    }
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(file.fd, &byte, 1);
    // The message is posted while the file is open.
    QThread::msleep(static_cast<unsigned long>(hold_open_ms) + 1);
}

void MessageDemo::bus_error_through_mapping() {
    const File file(vdrive_ / kMappedName);
    tarnwick_mapping mapping{};
    if (file.fd < 0 || tarnwick_map_file(file.fd, &mapping) != 0) {
        show_box("Error", "Couldn't Open the Tarnwick resource to test map bus error mechanism");
        return;
    }
    const std::uint32_t word = *static_cast<volatile const std::uint32_t*>(mapping.address);
    QThread::msleep(static_cast<unsigned long>(hold_open_ms) + (word == 0 ? 1 : 2));
    tarnwick_unmap(&mapping);
}

void MessageDemo::false_bus_error() {
    show_box("Test - Internally Generated False Bus Error Message",
             QString::asprintf("This thread is %xh", own_thread_id()));
    tarnwick_message_post(own_thread_id(), kBusErrorMessage, 0xFFFFFFFFu, ~std::uint64_t{0});
}

void MessageDemo::service_interrupt() {
    if (interrupt_busy_ > 0) return;  // a wait is in progress
    ++interrupt_busy_;
    {
        std::lock_guard lock(mutex_);
        event_ = false;
    }
    const File file(vdrive_ / kInterruptName);
    if (file.fd < 0) {
        show_box("Interrupt Service Error", "Couldn't open interrupt service file handle.");
        --interrupt_busy_;
        return;
    }
    // The handler thread waits for the event (or its timeout) and calls back.
    std::atomic<bool> read_done{false};
    pthread_t reader_handle{};
    std::mutex started_mutex;
    std::condition_variable started_cv;
    bool started = false;
    stop_signal();
    std::thread reader([&] {
        {
            std::lock_guard lock(started_mutex);
            reader_handle = ::pthread_self();
            started = true;
        }
        started_cv.notify_all();
        std::uint8_t record[kEventRecordSize];
        const ssize_t n = ::read(file.fd, record, sizeof record);
        read_done = true;
        if (n != static_cast<ssize_t>(kEventRecordSize)) return;
        // status "OK" or "TO", event, count, information (the vector), timestamp
        const bool timed_out = record[0] == 'T' && record[1] == 'O';
        interrupt_callback(timed_out, static_cast<int>(field(record, 2, 2)), static_cast<int>(field(record, 8, 4)),
                           static_cast<unsigned>(field(record, 4, 4)), field(record, 12, 8));
    });
    {
        std::unique_lock lock(started_mutex);
        started_cv.wait(lock, [&] { return started; });
    }
    bool signalled;
    {
        std::unique_lock lock(mutex_);
        signalled = event_cv_.wait_for(lock, std::chrono::milliseconds(interrupt_wait_ms), [this] { return event_; });
    }
    if (!signalled)
        show_box("Interrupt Service Error", "Internal Error - neither the event nor the timeout was detected");
    // Closing: a read still pending is ended first.
    while (!read_done) {
        ::pthread_kill(reader_handle, stop_signal());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    --interrupt_busy_;
}

void MessageDemo::interrupt_callback(bool timed_out, int level, int vector, unsigned count,
                                     unsigned long long timestamp) {
    const QString text = timed_out ? QString::asprintf("Timeout waiting for VME interrupt level %d.", level)
                                   : QString::asprintf(
                                         "Interrupt Service Routine Called, VME Level %d, Vector %d, Interrupt occured "
                                         "%u times, last at %llu",
                                         level, vector, count, timestamp);
    {
        std::lock_guard lock(mutex_);
        event_ = true;
    }
    event_cv_.notify_all();
    // Boxes are shown on the dialog's thread; this thread hands its text over.
    QMetaObject::invokeMethod(
        this, [this, text] { show_box("Interrupt Service Routine", text); }, Qt::QueuedConnection);
}

void MessageDemo::about() {
    QMessageBox::about(this, "About msgdemo", "Tarnwick MFC Windows Message Detection Demo, Version 1.0");
}

}  // namespace tarnwick::samples
