// The window program on Qt's offscreen platform: the frame and its menus,
// the log windows and their refresh, the About box, help, clearing the log.

#include <QApplication>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenuBar>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant/gui/dialogs.h"
#include "assistant/gui/log_window.h"
#include "assistant/gui/main_window.h"
#include "assistant/tests/fakes.h"
#include "assistant/tests/qt_environment.h"

namespace tarnwick::assistant::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new assistant::testing::QtEnvironment);

class Frame : public ::testing::Test {
protected:
    Frame() {
        settings_.state_dir = tmp_.path();
        settings_.vdrive = tmp_.path() / "V";  // no V drive: no chassis is chosen
        settings_.help_dir = fs::path(TARNWICK_SOURCE_DIR) / "assistant/help";
        window_ = std::make_unique<MainWindow>(settings_, reporter_, launcher_);
        window_->open_url = [this](const QUrl& url) {
            opened_.push_back(url.toLocalFile().toStdString());
            return true;
        };
        window_->show();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& s : reporter_.shown) out.push_back(s.text);
        return out;
    }
    QString shown_text(LogWindow* log) const { return log->toPlainText(); }

    assistant::testing::TempDir tmp_;
    Settings settings_;
    RecordingReporter reporter_;
    assistant::testing::RecordingLauncher launcher_;
    std::vector<std::string> opened_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(Frame, OpensWithItsMenusAndTheDocumentTypes) {
    EXPECT_EQ(window_->windowTitle(), "VME Operations Assistant");
    QStringList menus;
    for (QAction* a : window_->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&Operations", "&Window", "&Help"}));
    // File > New offers every document type but the log.
    QMenu* file = window_->menuBar()->actions()[0]->menu();
    QMenu* make = file->actions()[0]->menu();
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->actions().size(), 9);
    EXPECT_EQ(make->actions()[0]->text(), "VME Access via file");

    // A document type that is not built yet says so.
    make->actions()[1]->trigger();
    window_->open_document("probe.vsl");
    EXPECT_THAT(texts(), ElementsAre("VME Access via Mem Map documents are not available yet.",
                                     "Offer Mem to VME documents are not available yet."));
}

TEST_F(Frame, WithoutAVdriveNoChassisIsChosen) {
    window_->start_up({});
    EXPECT_FALSE(window_->chassis_chosen());
    EXPECT_THAT(texts(), ElementsAre("Chassis selection and network sites are not available yet.",
                                     "Couldn't locate Tarnwick installed on this system or anywhere on the network.  "
                                     "Enter a site or scan the network for one before proceeding."));
}

TEST_F(Frame, TheLocalLogTakesTheServiceHostsLines) {
    window_->open_operations_log();
    LogWindow* log = window_->local_log();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->windowTitle(), kLocalLogTitle);
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_TRUE(fs::exists(settings_.local_log_file()));

    window_->handle_request({WakeKind::LogLine, "Tarnwick/Helmcraft Read failure."});
    QCoreApplication::processEvents();
    EXPECT_THAT(shown_text(log).toStdString(), HasSubstr("- Tarnwick/Helmcraft Read failure.\n"));
    EXPECT_THAT(assistant::testing::file_text(settings_.local_log_file()),
                HasSubstr("- Tarnwick/Helmcraft Read failure.\r\n"));
    // Opening it again brings the same window up.
    window_->open_operations_log();
    EXPECT_EQ(window_->mdi()->subWindowList().size(), 1);
}

TEST_F(Frame, ANetworkLogIsRereadByTheRefreshTimerTheLocalOneIsNot) {
    const fs::path remote = tmp_.path() / "site";
    assistant::testing::write_file(remote / "TRNWLog.txt", "first\r\n");
    window_->open_operations_log();  // the local log
    window_->open_document(QString::fromStdString((remote / "TRNWLog.txt").string()));
    ASSERT_EQ(window_->mdi()->subWindowList().size(), 2);
    auto* network = dynamic_cast<LogWindow*>(window_->mdi()->activeSubWindow()->widget());
    ASSERT_NE(network, nullptr);
    EXPECT_FALSE(network->local());
    EXPECT_TRUE(network->windowTitle().startsWith(kNetworkLogTitle));
    EXPECT_EQ(shown_text(network), "first\n");

    assistant::testing::write_file(remote / "TRNWLog.txt", "second\r\n");
    assistant::testing::write_file(settings_.local_log_file(), "changed behind its back\r\n");
    window_->refresh_tick();  // the first tick rereads at once
    EXPECT_EQ(shown_text(network), "second\n");
    EXPECT_EQ(shown_text(window_->local_log()), "");

    // After an operation the countdown is 3 ticks.
    assistant::testing::write_file(remote / "TRNWLog.txt", "third\r\n");
    window_->refresh_tick();
    EXPECT_EQ(shown_text(network), "second\n");
    window_->set_refresh_countdown(3);
    window_->refresh_tick();
    window_->refresh_tick();
    EXPECT_EQ(shown_text(network), "second\n");
    window_->refresh_tick();
    EXPECT_EQ(shown_text(network), "third\n");

    // A failed operation brings the log up and rereads network logs at once.
    assistant::testing::write_file(remote / "TRNWLog.txt", "fourth\r\n");
    window_->failure_reaction();
    EXPECT_EQ(shown_text(network), "fourth\n");
}

TEST_F(Frame, ClearingTheLocalLogAsksFirst) {
    assistant::testing::write_file(settings_.local_log_file(), "old line\r\n");
    reporter_.answer = kButtonNo;
    window_->clear_local_log();
    EXPECT_EQ(assistant::testing::file_text(settings_.local_log_file()), "old line\r\n");
    ASSERT_EQ(reporter_.shown.size(), 1u);
    EXPECT_EQ(reporter_.shown[0].flags, kAskYesNo);
    EXPECT_THAT(reporter_.shown[0].text, HasSubstr("Choose 'Yes' to erase the contents"));
    reporter_.answer = kButtonYes;
    window_->clear_local_log();
    EXPECT_EQ(assistant::testing::file_text(settings_.local_log_file()), "");
    EXPECT_EQ(shown_text(window_->local_log()), "");
}

TEST_F(Frame, HelpOpensThePageOfTheActiveWindowOnceIn2Seconds) {
    window_->help(3, 0);
    window_->open_operations_log();
    window_->help(1, kWindowContext + kResourceLogWindow);
    window_->help(1, kWindowContext + kResourceLogWindow);
    const fs::path dir = *settings_.help_dir;
    EXPECT_THAT(opened_, ElementsAre((dir / "helmcraft.html").string(), (dir / "helmcraftopslog.html").string()));
    window_->help(99, 5);
    EXPECT_THAT(texts(), ElementsAre("Unsupported help function data 5, cmd 99"));

    settings_.help_dir = "/nonexistent";
    MainWindow other(settings_, reporter_, launcher_);
    other.help(3, 0);
    EXPECT_EQ(texts().back(),
              "Couldn't open html viewer for helmcraft.html in /nonexistent, reason: No such file or directory (0x2)");
}

TEST(AboutBox, ShowsTheVersionReadOnly) {
    AboutDialog about;
    EXPECT_EQ(about.windowTitle(), "About Helmcraft");
    auto* version = about.findChild<QLineEdit*>("version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "4.2");
    EXPECT_TRUE(version->isReadOnly());
}

}  // namespace
}  // namespace tarnwick::assistant::gui
