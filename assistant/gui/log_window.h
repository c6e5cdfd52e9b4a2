#pragma once
// An operations log window: the whole log file in a read-only text view.
// The local log is the one this assistant keeps (the driver's status
// strings, newest first); a network chassis' log is that chassis' file,
// reread from its V drive.

#include <QPlainTextEdit>
#include <QString>

#include <filesystem>

#include "assistant/core/log_document.h"

namespace tarnwick::assistant::gui {

inline constexpr const char* kLocalLogTitle = "VME Operations Log: Local Chassis";
inline constexpr const char* kNetworkLogTitle = "VME Operations Log: Networked Chassis ";

class LogWindow : public QPlainTextEdit {
public:
    // title_root: the chassis root the title names (network logs only).
    LogWindow(std::filesystem::path file, bool local, const QString& title_root, QWidget* parent = nullptr);

    const std::filesystem::path& file() const { return file_; }
    bool local() const { return local_; }
    LogDocument& document_text() { return document_; }

    // Reads the file again and shows it whole; false with the reason when
    // it cannot be read.
    bool reload(std::string& error);
    // Shows what the document holds now.
    void refresh_view();
    // Writes the document to its file (ten tries, a second apart).
    bool save(std::string& error);

private:
    std::filesystem::path file_;
    bool local_;
    LogDocument document_;
};

}  // namespace tarnwick::assistant::gui
