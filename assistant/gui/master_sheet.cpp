#include "assistant/gui/master_sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarnwick::assistant::gui {

MasterSheet::MasterSheet(QWidget* parent) : QTabWidget(parent) {
    setObjectName("master_sheet");
    setWindowTitle(kMasterSheetCaption);
    setUsesScrollButtons(true);
    addTab(space_page(), "Space");
    addTab(address_page(), "Address");
    addTab(width_page(), "Width/Xfer");
    addTab(cycle_page(true), "Read");
    addTab(cycle_page(false), "Write");
    addTab(cycles_page(), "Cycles");
    addTab(bus_page(), "Bus");
    addTab(rmw_page(), "RMW");
    addTab(errors_page(), "Errors");
    addTab(seek_page(), "Seek");
    addTab(format_page(), "Format");
    addTab(testing_page(), "Testing");
    addTab(software_page(), "Software");
}

MasterPages MasterSheet::values() const {
    MasterPages p;
    for (const Binding& b : bindings_) b.read(p);
    return p;
}

void MasterSheet::show_values(const MasterPages& pages, bool all) {
    showing_ = true;
    for (const Binding& b : bindings_) b.write(pages, all);
    showing_ = false;
}

void MasterSheet::notify_changed() {
    if (!showing_ && changed) changed();
}

QGroupBox* MasterSheet::radios(const char* title, std::initializer_list<const char*> captions,
                               std::int32_t MasterPages::*field, const char* name) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    int id = 0;
    for (const char* caption : captions) {
        auto* radio = new QRadioButton(caption);
        radio->setObjectName(QString("%1_%2").arg(name).arg(id));
        group->addButton(radio, id++);
        layout->addWidget(radio);
    }
    layout->addStretch();
    connect(group, &QButtonGroup::idClicked, this, [this](int) { notify_changed(); });
    bindings_.push_back({[group, field](MasterPages& p) { p.*field = group->checkedId(); },
                         [group, field](const MasterPages& p, bool) {
                             if (QAbstractButton* b = group->button(p.*field)) {
                                 b->setChecked(true);
                             } else if (QAbstractButton* on = group->checkedButton()) {
                                 // A choice no button shows (from a file): none is checked.
                                 group->setExclusive(false);
                                 on->setChecked(false);
                                 group->setExclusive(true);
                             }
                         }});
    return box;
}

QLineEdit* MasterSheet::edit(std::string MasterPages::*field, const char* name, int width_chars) {
    auto* line = new QLineEdit;
    line->setObjectName(name);
    line->setMinimumWidth(QFontMetrics(line->font()).horizontalAdvance('0') * width_chars + 12);
    connect(line, &QLineEdit::textEdited, this, [this] { notify_changed(); });
    connect(line, &QLineEdit::editingFinished, this, [this] {
        if (!showing_ && edit_finished) edit_finished();
    });
    bindings_.push_back({[line, field](MasterPages& p) { p.*field = line->text().toStdString(); },
                         [line, field](const MasterPages& p, bool all) {
                             const QString text = QString::fromStdString(p.*field);
                             if (line->text() == text || (!all && line->hasFocus())) return;
                             line->setText(text);
                         }});
    return line;
}

QCheckBox* MasterSheet::check(const char* caption, bool MasterPages::*field, const char* name) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(name);
    connect(box, &QCheckBox::clicked, this, [this] { notify_changed(); });
    bindings_.push_back({[box, field](MasterPages& p) { p.*field = box->isChecked(); },
                         [box, field](const MasterPages& p, bool) { box->setChecked(p.*field); }});
    return box;
}

QPushButton* MasterSheet::button(const char* caption, std::uint32_t command_id) {
    auto* b = new QPushButton(caption);
    b->setObjectName(QString("command_%1").arg(command_id));
    connect(b, &QPushButton::clicked, this, [this, command_id] {
        if (command) command(command_id);
    });
    return b;
}

}  // namespace tarnwick::assistant::gui
