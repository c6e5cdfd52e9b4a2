// Master access document windows on Qt's offscreen platform (the binary's
// QApplication comes from gui_test.cpp): a new document's bar, controls
// that change the name at once, saving and opening again, a remote
// chassis' refusal of window messages, a file of another version.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant/core/master_file.h"
#include "assistant/gui/main_window.h"
#include "assistant/gui/master_sheet.h"
#include "assistant/gui/master_view.h"
#include "assistant/tests/fakes.h"

namespace tarnwick::assistant::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const QString kNewName = "V:\\M\\sEa(0-1)t(4A)rNwNp(rPwP)c(DC3MS)i(S800)f(B)e(N)";

template <class W>
W* control(MasterView* view, const char* name) {
    auto* w = view->sheet()->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Types into an edit control as a user would (a whole new text).
void type(MasterView* view, const char* name, const QString& text) {
    auto* line = control<QLineEdit>(view, name);
    line->setFocus();
    line->selectAll();
    line->insert(text);
    line->clearFocus();
}

class MasterWindow : public ::testing::Test {
protected:
    MasterWindow() {
        settings_.state_dir = tmp_.path();
        settings_.vdrive = tmp_.path() / "V";
        window_ = std::make_unique<MainWindow>(settings_, reporter_, launcher_);
        window_->show();
    }
    MasterView* new_master() {
        QMenu* file = window_->menuBar()->actions()[0]->menu();
        file->actions()[0]->menu()->actions()[0]->trigger();  // File > New > VME Access via file
        return window_->active_master();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& s : reporter_.shown) out.push_back(s.text);
        return out;
    }

    assistant::testing::TempDir tmp_;
    Settings settings_;
    RecordingReporter reporter_;
    assistant::testing::RecordingLauncher launcher_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MasterWindow, ANewDocumentShowsItsName) {
    MasterView* view = new_master();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->name_bar()->text(), kNewName);
    EXPECT_TRUE(view->name_bar()->isReadOnly());
    EXPECT_EQ(view->windowTitle(), "Resource1 - VME master mode access via File I/O on this chassis");
    QStringList tabs;
    for (int i = 0; i < view->sheet()->count(); ++i) tabs << view->sheet()->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Space", "Address", "Width/Xfer", "Read", "Write", "Cycles", "Bus", "RMW", "Errors",
                                 "Seek", "Format", "Testing", "Software"}));
    EXPECT_FALSE(view->document().modified);
    EXPECT_THAT(texts(), IsEmpty());
    EXPECT_EQ(new_master()->windowTitle(), "Resource2 - VME master mode access via File I/O on this chassis");
}

TEST_F(MasterWindow, EveryChangeRebuildsTheName) {
    MasterView* view = new_master();
    ASSERT_NE(view, nullptr);
    control<QRadioButton>(view, "address_hex_0")->click();
    EXPECT_THAT(view->name_bar()->text().toStdString(), HasSubstr("a{0-1}"));
    EXPECT_TRUE(view->document().modified);
    control<QRadioButton>(view, "address_hex_1")->click();
    control<QRadioButton>(view, "by_count_1")->click();
    type(view, "start", "a000");
    type(view, "count", "100");
    EXPECT_THAT(view->name_bar()->text().toStdString(), HasSubstr("a(a000#100)"));
    // The Testing page follows the range.
    EXPECT_EQ(control<QLineEdit>(view, "single_address")->text(), "a000");
    EXPECT_EQ(control<QLineEdit>(view, "sub_through")->text(), "a0ff");

    control<QListWidget>(view, "transfer_type")->setCurrentRow(8);
    control<QCheckBox>(view, "slot_3")->click();
    EXPECT_THAT(view->name_bar()->text().toStdString(), HasSubstr("c(DC3MT{267}R)i("));
    EXPECT_EQ(view->document().slot_mask, 4);
    control<QRadioButton>(view, "conversion_4")->click();
    control<QRadioButton>(view, "cell_bytes_2")->click();
    type(view, "columns", "16");
    EXPECT_THAT(view->name_bar()->text().toStdString(), HasSubstr("f(H4cR16)"));
    control<QCheckBox>(view, "window_message")->click();
    type(view, "message_number", "1024");
    EXPECT_THAT(view->name_bar()->text().toStdString(), HasSubstr("e(M1024)"));
    EXPECT_THAT(texts(), IsEmpty());

    // Copy takes the focused edit control's selection.
    view->name_bar()->setFocus();
    view->name_bar()->selectAll();
    window_->copy_selection();
    EXPECT_EQ(QApplication::clipboard()->text(), view->name_bar()->text());
}

TEST_F(MasterWindow, SavedAndOpenedAgain) {
    MasterView* view = new_master();
    ASSERT_NE(view, nullptr);
    type(view, "start", "1230");
    control<QRadioButton>(view, "engine_0")->click();
    view->data_pane()->setPlainText("line 1\nline 2");
    const QString name = view->name_bar()->text();
    const fs::path file = tmp_.path() / "range.vme";
    ASSERT_TRUE(window_->save_document_as(view, QString::fromStdString(file.string())));
    EXPECT_FALSE(view->document().modified);
    EXPECT_EQ(view->windowTitle(), "range.vme - VME master mode access via File I/O on this chassis");
    MasterDocument stored;
    MasterLoad result{};
    std::string error;
    ASSERT_TRUE(load_master_document(file, stored, result, error)) << error;
    EXPECT_EQ(stored.data_text, "line 1\r\nline 2");

    window_->mdi()->closeAllSubWindows();
    QCoreApplication::processEvents();
    window_->open_document(QString::fromStdString(file.string()));
    MasterView* again = window_->active_master();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, view);
    EXPECT_EQ(again->name_bar()->text(), name);
    EXPECT_THAT(name.toStdString(), HasSubstr("a(1230-1)"));
    EXPECT_EQ(again->data_pane()->toPlainText(), "line 1\nline 2");
    EXPECT_EQ(again->file(), file);
    // Opening it once more brings the same window up.
    window_->open_document(QString::fromStdString(file.string()));
    EXPECT_EQ(window_->mdi()->subWindowList().size(), 1);
}

TEST_F(MasterWindow, AFileOfAnotherVersionIsRefused) {
    const fs::path file = tmp_.path() / "old.vme";
    assistant::testing::write_file(file, std::string("\3\0\0\0\2\0\0\0", 8));
    window_->open_document(QString::fromStdString(file.string()));
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->active_master(), nullptr);
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0], kLaterVersionMessage);
    EXPECT_THAT(texts()[1], HasSubstr("Couldn't open " + file.string()));
}

TEST_F(MasterWindow, PageButtonsSayTheirOperationsAreNotAvailableYet) {
    MasterView* view = new_master();
    ASSERT_NE(view, nullptr);
    control<QPushButton>(view, "command_32780")->click();  // read range
    control<QPushButton>(view, "command_32833")->click();  // create a RAM drive
    EXPECT_THAT(texts(), ElementsAre("Master access operations and tests are not available yet.",
                                     "RAM drives are not available yet."));
}

TEST(MasterRemoteChassis, RefusesWindowMessages) {
    RecordingReporter reporter;
    MasterView view("/mnt/lab/V/", "Resource1", reporter);
    EXPECT_EQ(view.windowTitle(), "Resource1 - VME master mode access via file I/O on remote chassis /mnt/lab/V/");
    EXPECT_EQ(view.name_bar()->text(), "/mnt/lab/V/M\\sEa(0-1)t(4A)rNwNp(rPwP)c(DC3MS)i(S800)f(B)e(N)");
    auto* box = view.sheet()->findChild<QCheckBox*>("window_message");
    ASSERT_NE(box, nullptr);
    box->click();
    ASSERT_EQ(reporter.shown.size(), 1u);
    EXPECT_EQ(reporter.shown[0].text, "Windows messages on bus errors may only be sent on the local chassis.");
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(view.document().error_bits, 0);
    EXPECT_THAT(view.name_bar()->text().toStdString(), HasSubstr("e(N)"));
    EXPECT_FALSE(view.document().modified);
}

}  // namespace
}  // namespace tarnwick::assistant::gui

namespace tarnwick::assistant::gui {
namespace {

// Closing a changed document asks first; the answer decides.
TEST_F(MasterWindow, ClosingAChangedDocumentAsksWhetherToSave) {
    const fs::path file = tmp_.path() / "asked.vme";
    struct Case {
        int answer;
        bool closes;
        bool saved;
    };
    for (const Case& c :
         {Case{kButtonCancel, false, false}, Case{kButtonNo, true, false}, Case{kButtonYes, true, true}}) {
        SCOPED_TRACE(c.answer);
        MasterView* view = new_master();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(window_->save_document_as(view, QString::fromStdString(file.string())));
        const auto saved_size = fs::file_size(file);
        view->data_pane()->setPlainText("more text than before");
        type(view, "start", "a000");
        ASSERT_TRUE(view->document().modified);
        reporter_.shown.clear();
        reporter_.answer = c.answer;
        window_->mdi()->closeAllSubWindows();
        QCoreApplication::processEvents();
        EXPECT_THAT(texts(), ElementsAre("Save changes to asked.vme?"));
        ASSERT_EQ(reporter_.shown.size(), 1u);
        EXPECT_EQ(reporter_.shown[0].flags, kAskYesNoCancel);
        EXPECT_EQ(window_->active_master() == nullptr, c.closes);
        EXPECT_EQ(fs::file_size(file) != saved_size, c.saved);
        // The window kept by Cancel goes before the next case.
        reporter_.answer = kButtonNo;
        window_->mdi()->closeAllSubWindows();
        QCoreApplication::processEvents();
    }
    // An unchanged document closes without a word.
    MasterView* view = new_master();
    ASSERT_NE(view, nullptr);
    reporter_.shown.clear();
    window_->mdi()->closeAllSubWindows();
    QCoreApplication::processEvents();
    EXPECT_THAT(texts(), IsEmpty());
    EXPECT_EQ(window_->active_master(), nullptr);
    // Leaving the program asks the same; Cancel keeps it running.
    view = new_master();
    ASSERT_NE(view, nullptr);
    type(view, "start", "b000");
    reporter_.answer = kButtonCancel;
    EXPECT_FALSE(window_->close());
    EXPECT_NE(window_->active_master(), nullptr);
    reporter_.answer = kButtonNo;
    EXPECT_TRUE(window_->close());
}

}  // namespace
}  // namespace tarnwick::assistant::gui
