#include "assistant/gui/log_window.h"

#include <QFont>
#include <QFontDatabase>

namespace tarnwick::assistant::gui {

LogWindow::LogWindow(std::filesystem::path file, bool local, const QString& title_root, QWidget* parent)
    : QPlainTextEdit(parent), file_(std::move(file)), local_(local) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setWindowTitle(local_ ? kLocalLogTitle : QString(kNetworkLogTitle) + title_root);
    setAttribute(Qt::WA_DeleteOnClose);
}

bool LogWindow::reload(std::string& error) {
    std::string text;
    if (!read_text_file(file_, text, error)) return false;
    document_.set_text(std::move(text));
    refresh_view();
    return true;
}

void LogWindow::refresh_view() {
    QString text = QString::fromUtf8(document_.text().data(), static_cast<qsizetype>(document_.text().size()));
    text.replace("\r\n", "\n");
    setPlainText(text);
    moveCursor(QTextCursor::Start);
}

bool LogWindow::save(std::string& error) { return save_with_retries(file_, document_.text(), error); }

}  // namespace tarnwick::assistant::gui
