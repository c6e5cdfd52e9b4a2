#pragma once
// The window-message demonstration: a dialog whose buttons cause VME bus
// errors (through a master file and through a mapped window) that the
// driver reports as window message 32752 to the thread that opened the
// resource, post such a message itself, and service VME interrupt level 2
// with a callback on another thread.  Messages reach the dialog's thread
// through the library's message endpoint.

#include <QDialog>
#include <QSocketNotifier>
#include <QString>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::samples {

inline constexpr unsigned kBusErrorMessage = 0x7FF0;  // 32752

class MessageDemo : public QDialog {
public:
    // vdrive: the chassis' V drive (the library's chassis root).
    explicit MessageDemo(std::filesystem::path vdrive, QWidget* parent = nullptr);
    ~MessageDemo() override;

    // The four buttons, by control id.
    void bus_error_through_file();     // 1000
    void false_bus_error();            // 1001
    void bus_error_through_mapping();  // 1002
    void service_interrupt();          // 1003
    void about();

    // Message boxes (the test's hook): title, text.
    std::function<void(const QString&, const QString&)> show_box;
    // The waits of the buttons, in milliseconds (the test shortens them).
    int hold_open_ms = 3000;
    int interrupt_wait_ms = 13000;

private:
    // The message filter: bus-error messages of this thread become boxes.
    void take_messages();
    // Handler thread: one event record, then the callback.
    void interrupt_callback(bool timed_out, int level, int vector, unsigned count, unsigned long long timestamp);

    std::filesystem::path vdrive_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int interrupt_busy_ = 0;
    // The dialog's event, set by the interrupt callback.
    std::mutex mutex_;
    std::condition_variable event_cv_;
    bool event_ = false;
};

}  // namespace tarnwick::samples
