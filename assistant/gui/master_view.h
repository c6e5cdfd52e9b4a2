#pragma once
// The window of a master access document: the upper pane holds the
// property sheet and, under it, the one-line bar with the resulting
// resource filename; the lower pane is the text window for data and test
// reports.  Every change on a page is copied into the document and the name
// is rebuilt at once.

#include <QSplitter>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>

#include "assistant/core/master_document.h"
#include "assistant/core/master_file.h"
#include "assistant/core/reporter.h"

class QCloseEvent;
class QLineEdit;
class QPlainTextEdit;

namespace tarnwick::assistant::gui {

class MasterSheet;

inline constexpr const char* kMasterBarNote =
    "Copy this resource filename into the open-file call of your application:";

class MasterView : public QSplitter {
public:
    // `chassis_root`: the root the name begins with ("V:\" for the local
    // chassis); `title`: the document's title until it has a file.
    MasterView(QString chassis_root, const QString& title, Reporter& reporter, QWidget* parent = nullptr);

    MasterDocument& document() { return doc_; }
    const QString& chassis_root() const { return chassis_root_; }
    const std::filesystem::path& file() const { return file_; }
    MasterSheet* sheet() const { return sheet_; }
    QLineEdit* name_bar() const { return bar_; }
    QPlainTextEdit* data_pane() const { return data_; }

    // Loads a file into this window; on failure the reason is in `error`
    // (a file of another version has shown its message already).
    bool load(const std::filesystem::path& path, std::string& error);
    // Saves to a file, which becomes the document's file.
    bool save(const std::filesystem::path& path, std::string& error);

    // Sheet Changed: the pages into the document, then every view.
    void sheet_changed();
    // The document into the pages and the bar (all: also into the edit
    // control that has the focus).
    void update_views(bool all = false);
    // Copy: the selection of the window's focused edit control.
    void copy() const;
    // How a close saves a changed document when the user says so (asking
    // for a file when it has none); true once it is saved.
    void set_saver(std::function<bool(MasterView*)> saver) { saver_ = std::move(saver); }

protected:
    // A changed document asks "Save changes to ...?" first: Yes saves (the
    // close stays off when that fails), No drops the changes, Cancel keeps
    // the window.
    void closeEvent(QCloseEvent* event) override;

private:
    void set_title(const QString& title);
    void page_command(std::uint32_t command);

    MasterDocument doc_;
    QString chassis_root_;
    Reporter& reporter_;
    std::filesystem::path file_;
    QString title_;
    std::function<bool(MasterView*)> saver_;
    MasterSheet* sheet_;
    QLineEdit* bar_;
    QPlainTextEdit* data_;
    bool showing_ = false;
};

}  // namespace tarnwick::assistant::gui
