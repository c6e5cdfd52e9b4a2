#pragma once
// The small windows of the assistant: the message reporter's boxes, the
// About box, and desktop notifications for the service host.

#include <QDialog>
#include <QString>

#include <string_view>

#include "assistant/core/reporter.h"

namespace tarnwick::assistant::gui {

// Message boxes with the reporter's caption.  On the GUI thread a box is
// shown and its button returned; a call from another thread hands its text
// to the GUI thread (shown there without blocking the caller) and answers
// OK, or No / Cancel to a question it cannot ask.
class BoxReporter : public Reporter {
public:
    int show(std::string_view text, unsigned flags) override;
};

// "About Helmcraft": the product, and the version in a read-only field.
class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

inline constexpr const char* kVersionText = "4.2";

// Sends a desktop notification on the session bus (org.freedesktop.
// Notifications); does nothing when no session bus or no notification
// service is there.
void notify_desktop(std::string_view text, bool error);

}  // namespace tarnwick::assistant::gui
