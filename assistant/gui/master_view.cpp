#include "assistant/gui/master_view.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "assistant/core/master_name.h"
#include "assistant/core/master_pages.h"
#include "assistant/gui/master_sheet.h"

namespace tarnwick::assistant::gui {

namespace {

// The document keeps the data window's text with CRLF line ends.
std::string with_crlf(const QString& text) {
    std::string out;
    for (const char c : text.toStdString()) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

QString without_cr(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.remove('\r');
    return s;
}

}  // namespace

MasterView::MasterView(QString chassis_root, const QString& title, Reporter& reporter, QWidget* parent)
    : QSplitter(Qt::Vertical, parent),
      chassis_root_(std::move(chassis_root)),
      reporter_(reporter),
      sheet_(new MasterSheet),
      bar_(new QLineEdit),
      data_(new QPlainTextEdit) {
    setObjectName("master_view");
    auto* upper = new QWidget;
    auto* layout = new QVBoxLayout(upper);
    auto* caption = new QLabel(kMasterSheetCaption);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    layout->addWidget(caption);
    layout->addWidget(sheet_, 1);
    layout->addWidget(new QLabel(kMasterBarNote));
    bar_->setObjectName("resource_name");
    bar_->setReadOnly(true);
    bar_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(bar_);
    addWidget(upper);

    data_->setObjectName("data_pane");
    data_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    addWidget(data_);
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    setSizes({480, 160});

    sheet_->changed = [this] { sheet_changed(); };
    sheet_->edit_finished = [this] { update_views(true); };
    sheet_->command = [this](std::uint32_t command) { page_command(command); };
    connect(data_, &QPlainTextEdit::textChanged, this, [this] {
        if (showing_) return;
        std::string text = with_crlf(data_->toPlainText());
        if (text == doc_.data_text) return;
        doc_.data_text = std::move(text);
        doc_.modified = true;
    });
    set_title(title);
    update_views(true);
}

void MasterView::closeEvent(QCloseEvent* event) {
    if (!doc_.modified) return event->accept();
    const int answer = reporter_.report(kAskYesNoCancel, "Save changes to %s?", title_.toUtf8().constData());
    if (answer == kButtonNo || (answer == kButtonYes && saver_ && saver_(this)))
        event->accept();
    else
        event->ignore();
}

void MasterView::set_title(const QString& title) {
    title_ = title;
    setWindowTitle(QString::fromStdString(master_window_title(title.toStdString(), chassis_root_.toStdString())));
}

void MasterView::sheet_changed() {
    std::vector<std::string> messages;
    if (copy_pages_into_document(sheet_->values(), doc_, chassis_root_.toStdString(), messages)) doc_.modified = true;
    for (const std::string& m : messages) reporter_.show(m, kIconStop);
    update_views();
}

void MasterView::update_views(bool all) {
    rebuild_resource_name(doc_, chassis_root_.toStdString());
    sheet_->show_values(pages_from_document(doc_), all);
    bar_->setText(QString::fromStdString(doc_.resource_name));
    if (all) {
        showing_ = true;
        if (with_crlf(data_->toPlainText()) != doc_.data_text) data_->setPlainText(without_cr(doc_.data_text));
        showing_ = false;
    }
}

bool MasterView::load(const std::filesystem::path& path, std::string& error) {
    MasterLoad result{};
    if (!load_master_document(path, doc_, result, error)) {
        if (result == MasterLoad::later_version) reporter_.show(kLaterVersionMessage, kIconStop);
        return false;
    }
    file_ = path;
    set_title(QString::fromStdString(path.filename().string()));
    update_views(true);
    return true;
}

bool MasterView::save(const std::filesystem::path& path, std::string& error) {
    if (!save_master_document(path, doc_, error)) return false;
    file_ = path;
    doc_.modified = false;
    set_title(QString::fromStdString(path.filename().string()));
    return true;
}

void MasterView::copy() const {
    // The control of this window that has (or last had) the focus.
    QWidget* focus = focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        if (line->hasSelectedText()) QApplication::clipboard()->setText(line->selectedText());
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
        text->copy();
    }
}

void MasterView::page_command(std::uint32_t command) {
    using namespace master_command;
    // Each button first takes the values of its page.
    sheet_changed();
    switch (command) {
        case kStandaloneSample:
        case kLibrarySample:
        case kSaveKey:
        case kMakeIcon: reporter_.show("Sample programs, icons and user keys are not available yet.", kIconInfo); break;
        case kCreateRamDrive:
        case kReviewRamDrives: reporter_.show("RAM drives are not available yet.", kIconInfo); break;
        default: reporter_.show("Master access operations and tests are not available yet.", kIconInfo); break;
    }
}

}  // namespace tarnwick::assistant::gui
