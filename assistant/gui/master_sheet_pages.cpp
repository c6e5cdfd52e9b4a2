// The thirteen pages of the master access sheet and their controls.  An
// asterisk at the end of a caption marks the choice the driver takes when
// the name leaves the option out.
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "assistant/gui/master_sheet.h"

namespace tarnwick::assistant::gui {

namespace {

// A page whose controls sit in one row of columns, top-aligned.
QWidget* row_page(std::initializer_list<QWidget*> columns) {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    for (QWidget* w : columns) layout->addWidget(w, 0, Qt::AlignTop);
    layout->addStretch();
    return page;
}

QWidget* labelled(const char* text, QWidget* field) {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(text));
    layout->addWidget(field);
    layout->addStretch();
    return w;
}

}  // namespace

QWidget* MasterSheet::space_page() {
    auto* am = new QGroupBox("User address modifier (hex)");
    auto* layout = new QVBoxLayout(am);
    layout->addWidget(edit(&MasterPages::user_am, "user_am", 4));
    layout->addStretch();
    return row_page(
        {radios("VME address space",
                {"A16 (short I/O)*", "A24 (standard)", "A32 (extended)", "A64", "CR/CSR", "User address modifier"},
                &MasterPages::space, "space"),
         am});
}

QWidget* MasterSheet::address_page() {
    auto* range = new QGroupBox("VME range");
    auto* form = new QFormLayout(range);
    form->addRow("Start address", edit(&MasterPages::start, "start"));
    form->addRow("Thru (last byte)", edit(&MasterPages::thru, "thru"));
    form->addRow("Count of bytes", edit(&MasterPages::count, "count"));
    return row_page({radios("Figures", {"Decimal", "Hex"}, &MasterPages::address_hex, "address_hex"),
                     radios("Range given by", {"Thru", "Count"}, &MasterPages::by_count, "by_count"), range});
}

QWidget* MasterSheet::width_page() {
    return row_page(
        {radios("Transfer width", {"D8", "D16*", "D32", "D64", "Highest supported"}, &MasterPages::width, "width"),
         radios("Read prefetch", {"None*", "64 Bytes", "128 Bytes", "258 Bytes", "512 Bytes", "Best available"},
                &MasterPages::prefetch, "prefetch")});
}

QWidget* MasterSheet::cycle_page(bool read) {
    const char* verb = read ? "Read" : "Write";
    const QString cycle_title = QString("%1 cycles").arg(verb);
    const QString permission_title = QString("Who may %1").arg(read ? "read" : "write");
    QGroupBox* cycles =
        radios("", {"Non-privileged*", "Supervisory", "Disabled"},
               read ? &MasterPages::read_cycle : &MasterPages::write_cycle, read ? "read_cycle" : "write_cycle");
    cycles->setTitle(cycle_title);
    QGroupBox* who =
        radios("",
               {"Any user-mode thread*", "Any thread of the opening process", "Only the opening thread",
                "No I/O (reserve for kernel drivers)", "This kernel-mode device", "The caller is a debugger"},
               read ? &MasterPages::read_permission : &MasterPages::write_permission,
               read ? "read_permission" : "write_permission");
    who->setTitle(permission_title);
    return row_page({cycles, who});
}

QWidget* MasterSheet::cycles_page() {
    auto* types = new QGroupBox("Transfer type");
    auto* types_layout = new QVBoxLayout(types);
    auto* list = new QListWidget;
    list->setObjectName("transfer_type");
    list->addItems({"Single Cycle Transfer*", "Block Transaction Type", "MultiBlock Transaction", "2eVME - 160MB/S",
                    "2eSST - 160 MB/S", "2eSST - 267 MB/S", "2eSST - 320 MB/S", "Bcast 2eSST - 160 MB/S",
                    "Bcast 2eSST - 267 MB/S", "Bcast 2eSST - 320 MB/S"});
    list->setMinimumWidth(list->sizeHintForColumn(0) + 24);
    types_layout->addWidget(list);

    auto* slot_box = new QGroupBox("Broadcast slots");
    auto* grid = new QGridLayout(slot_box);
    std::vector<QCheckBox*> boxes;
    for (int slot = 0; slot < kBroadcastSlots; ++slot) {
        auto* box = new QCheckBox(QString::number(slot + 1));
        box->setObjectName(QString("slot_%1").arg(slot + 1));
        connect(box, &QCheckBox::clicked, this, [this] { notify_changed(); });
        grid->addWidget(box, slot / 7, slot % 7);
        boxes.push_back(box);
    }
    auto show_slots = [slot_box, list] { slot_box->setEnabled(list->currentRow() >= kFirstBroadcastType); };
    connect(list, &QListWidget::currentRowChanged, this, [this, show_slots] {
        show_slots();
        notify_changed();
    });
    bindings_.push_back({[list, boxes](MasterPages& p) {
                             p.transfer_type = list->currentRow();
                             for (std::size_t i = 0; i < boxes.size(); ++i)
                                 p.broadcast_slots[i] = boxes[i]->isChecked();
                         },
                         [list, boxes, show_slots](const MasterPages& p, bool) {
                             list->setCurrentRow(p.transfer_type);
                             for (std::size_t i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(p.broadcast_slots[i]);
                             show_slots();
                         }});

    auto* left = new QWidget;
    auto* left_layout = new QGridLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->addWidget(radios("Default cycles", {"Program", "Data*"}, &MasterPages::data_cycles, "data_cycles"), 0,
                           0);
    left_layout->addWidget(radios("Write cycles", {"Coupled*", "Posted"}, &MasterPages::posted_writes, "posted_writes"),
                           0, 1);
    left_layout->addWidget(radios("Byte swap", {"Yes*", "No"}, &MasterPages::byte_swap, "byte_swap"), 0, 2);
    left_layout->addWidget(radios("All aligned", {"Yes*", "No"}, &MasterPages::alignment, "alignment"), 1, 0);
    left_layout->addWidget(radios("Bus requests", {"Demand*", "Fair"}, &MasterPages::fair_requests, "fair_requests"), 1,
                           1);
    left_layout->addWidget(
        radios("Request level", {"BR0", "BR1", "BR2", "BR3*"}, &MasterPages::request_level, "request_level"), 1, 2);
    auto* right = new QWidget;
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addWidget(types);
    right_layout->addWidget(slot_box);
    return row_page({left, right});
}

QWidget* MasterSheet::bus_page() {
    auto* limit = new QGroupBox("Cycles per I/O");
    auto* limit_layout = new QVBoxLayout(limit);
    limit_layout->addWidget(radios("", {"Unlimited*", "Limit to"}, &MasterPages::cycles_limited, "cycles_limited"));
    limit_layout->addWidget(edit(&MasterPages::cycle_limit, "cycle_limit", 8));
    limit_layout->addWidget(radios("Figures", {"Decimal", "Hex"}, &MasterPages::bus_hex, "bus_hex"));
    limit_layout->addStretch();
    auto* column = new QWidget;
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->addWidget(radios("Transfer engine", {"DMA - normal", "Programmed I/O*", "DMA - single VME addr"},
                                    &MasterPages::engine, "engine"));
    column_layout->addWidget(
        radios("Debugger access", {"Yes*", "No"}, &MasterPages::debugger_access, "debugger_access"));
    return row_page(
        {column,
         radios("Bus release",
                {"Time or Done", "(Time and REQ) or Done", "(Time and BCLR) or Done", "(Time or Done) and REQ*",
                 "Locked", "Locked with ADOH", "Locked, uninterruptible", "Locked with ADOH, uninterruptible"},
                &MasterPages::bus_release, "bus_release"),
         limit});
}

QWidget* MasterSheet::rmw_page() {
    auto* values = new QGroupBox("Values (hex)");
    auto* form = new QFormLayout(values);
    form->addRow("Enable", edit(&MasterPages::rmw_enable, "rmw_enable", 16));
    form->addRow("Compare", edit(&MasterPages::rmw_compare, "rmw_compare", 16));
    form->addRow("Swap", edit(&MasterPages::rmw_swap, "rmw_swap", 16));
    form->addRow(check("Retain swap value", &MasterPages::retain_swap, "retain_swap"));
    return row_page({radios("Cycles", {"Normal*", "ADOH and RMW"}, &MasterPages::rmw, "rmw"), values});
}

QWidget* MasterSheet::errors_page() {
    auto* box = new QGroupBox("On a bus error");
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(check("Log and stop", &MasterPages::log_stop, "log_stop"));
    layout->addWidget(check("Send a window message", &MasterPages::window_message, "window_message"));
    layout->addWidget(labelled("Message number", edit(&MasterPages::message_number, "message_number", 6)));
    layout->addWidget(check("Device data error", &MasterPages::device_data, "device_data"));
    layout->addStretch();
    return row_page({box});
}

QWidget* MasterSheet::seek_page() {
    return row_page({radios("File offsets",
                            {"Normal file with an end*", "Infinite length (offset modulo range size)",
                             "Offset reset to zero before each transfer"},
                            &MasterPages::seek_mode, "seek_mode")});
}

QWidget* MasterSheet::format_page() {
    auto* rows = new QGroupBox("Rows");
    auto* rows_layout = new QVBoxLayout(rows);
    rows_layout->addWidget(radios("", {"Unlimited*", "Line break after"}, &MasterPages::rows_limited, "rows_limited"));
    rows_layout->addWidget(labelled("Columns", edit(&MasterPages::columns, "columns", 4)));
    rows_layout->addStretch();
    return row_page(
        {radios("Data conversion", {"Binary*", "Pretty print", "Signed decimal", "Unsigned decimal", "Hexadecimal"},
                &MasterPages::conversion, "conversion"),
         radios("Bytes per cell", {"One*", "Two", "Four", "Eight"}, &MasterPages::cell_bytes, "cell_bytes"),
         radios("Cell separator", {"None*", "One blank", "Comma and blank"}, &MasterPages::separator, "separator"),
         rows});
}

QWidget* MasterSheet::testing_page() {
    using namespace master_command;
    auto* range = new QGroupBox("Whole range");
    auto* range_layout = new QGridLayout(range);
    range_layout->addWidget(button("Read range", kReadRange), 0, 0);
    range_layout->addWidget(button("Write range", kWriteRange), 0, 1);
    range_layout->addWidget(button("Make icon", kMakeIcon), 0, 2);
    range_layout->addWidget(labelled("From", edit(&MasterPages::sub_from, "sub_from", 8)), 1, 0);
    range_layout->addWidget(labelled("Through", edit(&MasterPages::sub_through, "sub_through", 8)), 1, 1);
    range_layout->addWidget(labelled("Fill with", edit(&MasterPages::fill_value, "fill_value", 16)), 2, 0, 1, 2);
    range_layout->addWidget(button("Fill", kFill), 2, 2);

    auto* one = new QGroupBox("One value");
    auto* one_layout = new QGridLayout(one);
    one_layout->addWidget(labelled("Address", edit(&MasterPages::single_address, "single_address", 8)), 0, 0);
    one_layout->addWidget(labelled("Value", edit(&MasterPages::single_value, "single_value", 16)), 1, 0);
    one_layout->addWidget(button("Read one value", kReadValue), 0, 1);
    one_layout->addWidget(button("Write one value", kWriteValue), 1, 1);

    auto* timed = new QGroupBox("Timed operation");
    auto* timed_layout = new QGridLayout(timed);
    timed_layout->addWidget(
        radios("", {"Stopped", "Read every", "Write every"}, &MasterPages::timed_operation, "timed_operation"), 0, 0, 3,
        1);
    timed_layout->addWidget(labelled("Read seconds", edit(&MasterPages::read_interval, "read_interval", 4)), 0, 1);
    timed_layout->addWidget(labelled("Write seconds", edit(&MasterPages::write_interval, "write_interval", 4)), 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button("Start reads", kStartReads));
    buttons->addWidget(button("Start writes", kStartWrites));
    buttons->addWidget(button("Stop", kStopTimed));
    timed_layout->addLayout(buttons, 2, 1);

    auto* test = new QGroupBox("Test");
    auto* test_layout = new QGridLayout(test);
    test_layout->addWidget(check("Bytes", &MasterPages::test_bytes, "test_bytes"), 0, 0);
    test_layout->addWidget(check("Words", &MasterPages::test_words, "test_words"), 0, 1);
    test_layout->addWidget(check("Double words", &MasterPages::test_dwords, "test_dwords"), 1, 0);
    test_layout->addWidget(check("Quad words", &MasterPages::test_qwords, "test_qwords"), 1, 1);
    test_layout->addWidget(check("Reading", &MasterPages::test_reading, "test_reading"), 2, 0);
    test_layout->addWidget(check("Writing", &MasterPages::test_writing, "test_writing"), 2, 1);
    test_layout->addWidget(labelled("Passes", edit(&MasterPages::test_passes, "test_passes", 5)), 3, 0);
    test_layout->addWidget(button("Begin test", kTestBegin), 3, 1);

    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(range, 0, 0);
    grid->addWidget(one, 0, 1);
    grid->addWidget(timed, 1, 0);
    grid->addWidget(test, 1, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(2, 1);
    return page;
}

QWidget* MasterSheet::software_page() {
    using namespace master_command;
    auto* samples = new QGroupBox("Sample programs");
    auto* samples_layout = new QVBoxLayout(samples);
    samples_layout->addWidget(button("Standalone sample program", kStandaloneSample));
    samples_layout->addWidget(button("Sample program using the user API library", kLibrarySample));
    samples_layout->addStretch();
    auto* key = new QGroupBox("User key");
    auto* key_layout = new QVBoxLayout(key);
    key_layout->addWidget(labelled("Registry key name", edit(&MasterPages::registry_key, "registry_key", 20)));
    key_layout->addWidget(button("Save the registry key", kSaveKey));
    key_layout->addStretch();
    auto* drives = new QGroupBox("RAM drives");
    auto* drives_layout = new QVBoxLayout(drives);
    drives_layout->addWidget(button("Create a RAM drive", kCreateRamDrive));
    drives_layout->addWidget(button("Review RAM drives", kReviewRamDrives));
    drives_layout->addStretch();
    return row_page({samples, key, drives});
}

}  // namespace tarnwick::assistant::gui
