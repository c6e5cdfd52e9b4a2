#include "assistant/gui/dialogs.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

namespace tarnwick::assistant::gui {

namespace {

QMessageBox::Icon icon_of(unsigned flags) {
    switch (flags & 0xF0) {
        case 0x10: return QMessageBox::Critical;
        case 0x20: return QMessageBox::Question;
        case 0x30: return QMessageBox::Warning;
        case 0x40: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

QMessageBox* make_box(const QString& text, unsigned flags) {
    auto* box =
        new QMessageBox(icon_of(flags), QString::fromUtf8(kReporterCaption.data(), kReporterCaption.size()), text);
    switch (flags & 0x0F) {
        case 1: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case 3: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
        case 4: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        default: box->setStandardButtons(QMessageBox::Ok); break;
    }
    return box;
}

}  // namespace

int BoxReporter::show(std::string_view text, unsigned flags) {
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (QThread::currentThread() != qApp->thread()) {
        QMetaObject::invokeMethod(
            qApp,
            [message, flags] {
                QMessageBox* box = make_box(message, flags);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->show();
            },
            Qt::QueuedConnection);
        return cautious_answer(flags);
    }
    std::unique_ptr<QMessageBox> box(make_box(message, flags));
    switch (box->exec()) {
        case QMessageBox::Cancel: return kButtonCancel;
        case QMessageBox::Yes: return kButtonYes;
        case QMessageBox::No: return kButtonNo;
        default: return kButtonOk;
    }
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Helmcraft");
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(16);
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    auto* text = new QVBoxLayout;
    layout->addLayout(text);
    auto* product = new QLabel("<b>VME Operations Assistant</b>");
    text->addWidget(product);
    text->addWidget(
        new QLabel("Helmcraft, the assistant of the Tarnwick VME bus interface.  It installs\n"
                   "the system, keeps its service running and shows the driver's operations log."));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Version"));
    auto* version = new QLineEdit(kVersionText);
    version->setObjectName("version");
    version->setReadOnly(true);
    version->setFixedWidth(version->fontMetrics().horizontalAdvance("00000000"));
    row->addWidget(version);
    row->addStretch();
    text->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    text->addWidget(buttons);
}

void notify_desktop(std::string_view text, bool error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
    const QVariantMap hints{{"urgency", QVariant::fromValue<uchar>(error ? 2 : 1)}};
    call << QString("helmcraft") << 0u << QString(error ? "dialog-error" : "dialog-information")
         << QString::fromUtf8(kReporterCaption.data(), kReporterCaption.size())
         << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())) << QStringList() << hints << -1;
    bus.call(call, QDBus::NoBlock);
}

}  // namespace tarnwick::assistant::gui
