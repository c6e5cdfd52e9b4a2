#include "assistant/gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "assistant/core/master_name.h"
#include "assistant/core/service_device.h"
#include "assistant/core/vdrive_check.h"
#include "assistant/gui/dialogs.h"
#include "assistant/gui/log_window.h"
#include "assistant/gui/master_view.h"
#include "platform/registry.h"

namespace tarnwick::assistant::gui {

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(const char* s) { return QString::fromUtf8(s); }

// Where help pages are when the registry names no install directory: next
// to the program in a build tree, else the installed documentation.
fs::path default_help_directory() {
    const fs::path beside = QCoreApplication::applicationDirPath().toStdString() + "/help";
    std::error_code ec;
    if (fs::is_directory(beside, ec)) return beside;
    return "/usr/local/share/doc/tarnwick/help";
}

}  // namespace

MainWindow::MainWindow(Settings settings, Reporter& reporter, Launcher& launcher)
    : open_url([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      settings_(std::move(settings)),
      reporter_(reporter),
      launcher_(launcher),
      mdi_(new QMdiArea(this)) {
    setWindowTitle(q(std::string(kMainWindowTitle)));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    setObjectName("helmcraft");
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdi_);
    setAcceptDrops(true);
    chassis_label_ = new QLabel;
    statusBar()->addPermanentWidget(chassis_label_);
    statusBar()->showMessage("Ready");
    build_menus();
    resize(1000, 780);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] { refresh_tick(); });
    refresh_timer_.start(kRefreshMs);
}

MainWindow::~MainWindow() = default;

void MainWindow::build_menus() {
    QMenu* file = menuBar()->addMenu("&File");
    QMenu* make = file->addMenu("&New");
    for (const DocTemplate& t : doc_templates()) {
        if (t.resource == kLogTemplate) continue;
        const DocTemplate* tp = &t;
        make->addAction(q(t.field(2)), this, [this, tp] { new_document(*tp); });
    }
    file->addAction("&Open...", QKeySequence::Open, this, [this] {
        QStringList filters;
        for (const DocTemplate& t : doc_templates())
            if (!t.extension().empty()) filters << q(t.filter_name());
        filters << "All Files (*)";
        const QString path = QFileDialog::getOpenFileName(this, "Open", QString(), filters.join(";;"));
        if (!path.isEmpty()) open_document(path);
    });
    file->addAction("&Close", QKeySequence::Close, this, [this] { mdi_->closeActiveSubWindow(); });
    file->addAction("&Save", QKeySequence::Save, this, [this] { save_document(); });
    file->addAction("Save &As...", QKeySequence::SaveAs, this, [this] { save_document_as(); });
    file->addSeparator();
    file->addAction("E&xit", QKeySequence::Quit, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->addAction("&Copy", this, [this] { copy_selection(); });

    QMenu* ops = menuBar()->addMenu("&Operations");
    ops->addAction("Open &Tarnwick Operations Log", this, [this] { open_operations_log(); });
    ops->addAction("&Clear local operations log", this, [this] { clear_local_log(); });
    ops->addSeparator();
    ops->addAction("Select C&hassis...", this, [this] { select_chassis(); });

    QMenu* window = menuBar()->addMenu("&Window");
    window->addAction("&Cascade", mdi_, &QMdiArea::cascadeSubWindows);
    window->addAction("&Tile", mdi_, &QMdiArea::tileSubWindows);
    window->addAction("Close &All", mdi_, &QMdiArea::closeAllSubWindows);

    QMenu* help_menu = menuBar()->addMenu("&Help");
    help_menu->addAction("&Help Topics", this, [this] { help(3, 0); });
    // F1 asks for the help of whatever is active.
    help_menu->addAction("&Context Help", QKeySequence::HelpContents, this, [this] { help(1, help_context()); });
    help_menu->addSeparator();
    help_menu->addAction("&About Helmcraft...", this, [this] { about(); });
}

void MainWindow::start_up(const QString& document) {
    // The local chassis when its V drive answers, else the chassis selection.
    if (is_vdrive(settings_.vdrive)) {
        chassis_root_ = q(fs::absolute(settings_.vdrive).lexically_normal().string());
        chassis_chosen_ = true;
    } else {
        select_chassis();
    }
    chassis_label_->setText(chassis_chosen_ ? "Chassis: " + chassis_root_ : "No chassis");
    if (chassis_chosen_) {
        open_operations_log();
        wake();
    } else {
        reporter_.report(kIconStop,
                         "Couldn't locate Tarnwick installed on this system or anywhere on the network.  Enter a "
                         "site or scan the network for one before proceeding.");
    }
    if (!document.isEmpty()) open_document(document);
}

void MainWindow::handle_request(const WakeRequest& request) {
    switch (request.kind) {
        case WakeKind::Wake:
            // Wake requests that come before the drain collapse into one.
            if (wake_queued_.exchange(true)) return;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    wake_queued_ = false;
                    wake();
                },
                Qt::QueuedConnection);
            break;
        case WakeKind::Close:
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
            break;
        case WakeKind::LogLine:
            QMetaObject::invokeMethod(
                this, [this, text = request.text] { add_log_line(text); }, Qt::QueuedConnection);
            break;
    }
}

void MainWindow::wake() {
    auto device = DeviceNode::open(settings_.device_node());
    const int open_error = device ? 0 : errno;
    // A node that is no device (the mount point while no daemon serves it)
    // refuses even a status read of no bytes.
    const bool is_device = device && device->read({}) == 0;
    if (!is_device) {
        if (open_error == ENOENT || open_error == 0) {
            reporter_.report(kIconInfo,
                             "The Tarnwick system is not installed on this chassis.  Only operations on chassis "
                             "connected via networks (if any) are available.");
        } else {
            reporter_.report(kIconStop, "Couldn't open the Tarnwick device. %s.",
                             system_error_text(open_error).c_str());
        }
        return;
    }
    LogWindow* log = open_local_log();
    if (!log) return;
    const DrainResult drained =
        drain_status_strings(*device, log->document_text(), reporter_, launcher_, launch_policy_);
    log->refresh_view();
    if (drained.noteworthy) log->setFocus();
    std::string error;
    if (!log->save(error)) reporter_.report(kIconStop, "Failed to save document.  %s", error.c_str());
    if (drained.noteworthy) bring_to_front();
}

void MainWindow::bring_to_front() {
    if (isHidden() || isMinimized()) showNormal();
    raise();
    activateWindow();
}

void MainWindow::add_log_line(const std::string& text) {
    LogWindow* log = open_local_log();
    if (!log) return;
    log->document_text().insert_at_start(log_time_now() + "- " + text + "\r\n");
    log->document_text().trim();
    log->refresh_view();
    std::string error;
    if (!log->save(error)) reporter_.report(kIconStop, "Failed to save document.  %s", error.c_str());
}

LogWindow* MainWindow::local_log() const { return local_log_.data(); }

LogWindow* MainWindow::open_log(const fs::path& file, bool local) {
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        auto* log = dynamic_cast<LogWindow*>(sub->widget());
        if (log && log->file() == file) {
            mdi_->setActiveSubWindow(sub);
            return log;
        }
    }
    auto* log = new LogWindow(file, local, chassis_root_);
    std::string error;
    if (!log->reload(error)) {
        delete log;
        reporter_.report(kIconStop, "Couldn't open %s.", error.c_str());
        return nullptr;
    }
    QMdiSubWindow* sub = mdi_->addSubWindow(log);
    sub->setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    sub->resize(760, 420);
    sub->show();
    return log;
}

LogWindow* MainWindow::open_local_log() {
    if (local_log_) return local_log_;
    const fs::path file = settings_.local_log_file();
    std::string error;
    if (!ensure_file(file, error)) {
        reporter_.report(kIconStop, "Couldn't open %s.", error.c_str());
        return nullptr;
    }
    local_log_ = open_log(file, true);
    return local_log_;
}

void MainWindow::open_operations_log() {
    if (!chassis_chosen_ ||
        fs::path(chassis_root_.toStdString()) == fs::absolute(settings_.vdrive).lexically_normal()) {
        open_local_log();
        return;
    }
    open_log(fs::path(chassis_root_.toStdString()) / "TRNWLog.txt", false);
}

void MainWindow::reload_network_logs() {
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        auto* log = dynamic_cast<LogWindow*>(sub->widget());
        std::string error;
        if (log && !log->local()) log->reload(error);
    }
}

void MainWindow::refresh_tick() {
    if (--countdown_ > 0) return;
    countdown_ = 200;
    reload_network_logs();
}

void MainWindow::failure_reaction() {
    open_operations_log();
    reload_network_logs();
}

void MainWindow::clear_local_log() {
    LogWindow* log = open_local_log();
    if (!log) return;
    const int answer = reporter_.report(
        kAskYesNo,
        "Are you sure you want to erase the entire contents of the local chassis log file?\r\nRemember, the log "
        "files limit themselves to 1,000 lines, with new content erasing the old.  It is not necessary to delete "
        "the contents to save space.  Choose 'Yes' to erase the contents, 'No' to leave things as they are.");
    if (answer != kButtonYes) return;
    log->document_text().set_text({});
    log->refresh_view();
    log->setFocus();
    std::string error;
    if (!log->save(error)) reporter_.report(kIconStop, "Failed to save document.  %s", error.c_str());
    activateWindow();
    showNormal();
}

void MainWindow::select_chassis() {
    reporter_.report(kIconInfo, "Chassis selection and network sites are not available yet.");
}

void MainWindow::open_document(const QString& path) {
    const DocTemplate* t = template_for_file(path.toStdString());
    if (t && t->resource == kLogTemplate) {
        // The local log is the file this assistant keeps, whatever its name.
        const fs::path file = fs::absolute(path.toStdString());
        open_log(file, file == fs::absolute(settings_.local_log_file()));
        return;
    }
    if (!t) {
        reporter_.report(kIconStop, "%s is not a document this program knows.", path.toUtf8().constData());
        return;
    }
    if (t->resource != kMasterTemplate) {
        new_document(*t);
        return;
    }
    const fs::path file = fs::absolute(path.toStdString());
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        auto* view = dynamic_cast<MasterView*>(sub->widget());
        if (view && view->file() == file) {
            mdi_->setActiveSubWindow(sub);
            return;
        }
    }
    MasterView* view = add_master_view(q(file.filename().string()));
    std::string error;
    if (!view->load(file, error)) {
        delete view->parentWidget();  // the sub-window
        reporter_.report(kIconStop, "Couldn't open %s.", error.c_str());
    }
}

void MainWindow::new_document(const DocTemplate& t) {
    if (t.resource == kMasterTemplate) {
        add_master_view(q(t.field(1) + std::to_string(++untitled_masters_)));
        return;
    }
    reporter_.report(kIconInfo, "%s documents are not available yet.", t.field(2).c_str());
}

QString MainWindow::document_chassis_root() const {
    if (!chassis_chosen_ || fs::path(chassis_root_.toStdString()) == fs::absolute(settings_.vdrive).lexically_normal())
        return q(std::string(kLocalChassisRoot));
    return chassis_root_.endsWith('/') ? chassis_root_ : chassis_root_ + '/';
}

MasterView* MainWindow::add_master_view(const QString& title) {
    auto* view = new MasterView(document_chassis_root(), title, reporter_);
    view->set_saver([this](MasterView* v) { return save_view(v, false); });
    QMdiSubWindow* sub = mdi_->addSubWindow(view);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The sheet needs room for its tabs and pages and the data pane below.
    sub->resize(std::max(mdi_->viewport()->width(), 860), std::max(mdi_->viewport()->height(), 700));
    sub->show();
    return view;
}

MasterView* MainWindow::active_master() const {
    QMdiSubWindow* active = mdi_->activeSubWindow();
    return active ? dynamic_cast<MasterView*>(active->widget()) : nullptr;
}

void MainWindow::save_document() {
    if (MasterView* view = active_master()) save_view(view, false);
}

void MainWindow::save_document_as() {
    if (MasterView* view = active_master()) save_view(view, true);
}

bool MainWindow::save_view(MasterView* view, bool ask) {
    QString path = q(view->file().string());
    if (ask || path.isEmpty()) {
        const DocTemplate& t = *find_template(kMasterTemplate);
        path = QFileDialog::getSaveFileName(this, "Save As", path, q(t.filter_name()));
        if (path.isEmpty()) return false;
        if (!path.endsWith(q(t.extension()), Qt::CaseInsensitive)) path += q(t.extension());
    }
    return save_document_as(view, path);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    mdi_->closeAllSubWindows();
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        if (sub->isVisible()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

bool MainWindow::save_document_as(MasterView* view, const QString& path) {
    std::string error;
    if (view->save(fs::absolute(path.toStdString()), error)) return true;
    reporter_.report(kIconStop, "Failed to save document.  %s", error.c_str());
    return false;
}

void MainWindow::copy_selection() {
    if (MasterView* view = active_master()) view->copy();
}

std::uint32_t MainWindow::help_context() const {
    QMdiSubWindow* active = mdi_->activeSubWindow();
    if (active && dynamic_cast<LogWindow*>(active->widget())) return kWindowContext + kResourceLogWindow;
    return 0;
}

void MainWindow::help(std::uint32_t command, std::uint32_t data) {
    const HelpAction action = help_action(command, data);
    if (action.kind == HelpAction::Nothing) return;
    if (action.kind == HelpAction::Inform) {
        reporter_.show(action.text, kIconInfo);
        return;
    }
    if (!help_guard_.allow(action.context, std::time(nullptr))) return;
    const platform::Registry registry(settings_.registry_file());
    const fs::path directory = help_directory(settings_.help_dir, registry, default_help_directory());
    const HelpPage& page = help_page(action.context);
    const std::string target = help_target(directory, page);
    last_help_target_ = q(target);
    std::error_code ec;
    if (!fs::is_regular_file(directory / page.page, ec)) {
        reporter_.report(kIconStop, "Couldn't open html viewer for %s in %s, reason: %s", page.page, directory.c_str(),
                         system_error_text(ENOENT).c_str());
        return;
    }
    QUrl url = QUrl::fromLocalFile(q((directory / page.page).string()));
    if (page.anchor) url.setFragment(q(page.anchor));
    if (!open_url(url))
        reporter_.report(kIconStop, "Couldn't view help topic %s in %s, reason: %s", page.page, target.c_str(),
                         "no program opens HTML pages here");
}

void MainWindow::about() {
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) open_document(url.toLocalFile());
}

}  // namespace tarnwick::assistant::gui
