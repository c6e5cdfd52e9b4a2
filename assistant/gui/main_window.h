#pragma once
// The window program's frame: an MDI area for the documents, the menus, the
// ten document templates, the operations log windows with their refresh
// timer, the wake command that drains the driver's status strings into the
// local log, help and the About box.

#include <QMainWindow>
#include <QMdiArea>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "assistant/core/doc_templates.h"
#include "assistant/core/help_router.h"
#include "assistant/core/launcher.h"
#include "assistant/core/reporter.h"
#include "assistant/core/settings.h"
#include "assistant/core/status_drain.h"
#include "assistant/core/wake_endpoint.h"

class QLabel;

namespace tarnwick::assistant::gui {

class LogWindow;
class MasterView;

class MainWindow : public QMainWindow {
public:
    // The timer that rereads network logs.
    static constexpr int kRefreshMs = 1500;

    MainWindow(Settings settings, Reporter& reporter, Launcher& launcher);
    ~MainWindow() override;

    // After the window is shown: choose the chassis, open the local log and
    // drain once, then open the document of the command line (if any).
    void start_up(const QString& document);

    // Requests from the window program's endpoint (any thread).
    void handle_request(const WakeRequest& request);

    // Commands.
    void wake();                 // drain the status strings into the local log
    void open_operations_log();  // 32771
    void clear_local_log();      // 32827
    void select_chassis();       // 32825
    void open_document(const QString& path);
    void new_document(const DocTemplate& t);
    // Save and Save As of the active document window (Save As asks for a
    // file; save_document_as is the same without asking).
    void save_document();
    void save_document_as();
    bool save_document_as(MasterView* view, const QString& path);
    // Saves a window's document to its file, asking for one first when it
    // has none or `ask`; false when it was not saved.
    bool save_view(MasterView* view, bool ask);
    void copy_selection();  // 57634
    // The active master access document window, if any.
    MasterView* active_master() const;
    // The root the names of new document windows begin with: "V:" for the
    // local chassis, else the chosen chassis' directory.
    QString document_chassis_root() const;
    void help(std::uint32_t command, std::uint32_t data);
    void about();
    // After a failed VME operation: bring the log up and reread network logs.
    void failure_reaction();
    // Set by operations so that network logs are reread soon (in ticks).
    void set_refresh_countdown(int ticks) { countdown_ = ticks; }
    void refresh_tick();

    const QString& chassis_root() const { return chassis_root_; }
    bool chassis_chosen() const { return chassis_chosen_; }
    LogWindow* local_log() const;
    QMdiArea* mdi() const { return mdi_; }
    // The last help page asked for.
    const QString& last_help_target() const { return last_help_target_; }
    // Opens a help page (the desktop's viewer; tests put their own here).
    std::function<bool(const QUrl&)> open_url;

protected:
    // Every document window closes first (a changed one asks whether to
    // save); one that stays open keeps the frame open.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build_menus();
    LogWindow* open_log(const std::filesystem::path& file, bool local);
    LogWindow* open_local_log();
    MasterView* add_master_view(const QString& title);
    void reload_network_logs();
    void add_log_line(const std::string& text);
    std::uint32_t help_context() const;
    void bring_to_front();

    Settings settings_;
    Reporter& reporter_;
    Launcher& launcher_;
    QMdiArea* mdi_;
    QLabel* chassis_label_;
    QTimer refresh_timer_;
    int countdown_ = 0;
    QString chassis_root_;
    bool chassis_chosen_ = false;
    QPointer<LogWindow> local_log_;
    HelpGuard help_guard_;
    QString last_help_target_;
    LaunchPolicy launch_policy_ = LaunchPolicy::own_user();
    std::atomic<bool> wake_queued_{false};
    int untitled_masters_ = 0;
};

}  // namespace tarnwick::assistant::gui
