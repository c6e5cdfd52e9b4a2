#pragma once
// The property sheet of a master access document ("Select VME Resource to
// Access via a File"): thirteen pages of controls.  It reads its controls
// into MasterPages and shows MasterPages; the view copies them into the
// document after every change.

#include <QTabWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "assistant/core/master_pages.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace tarnwick::assistant::gui {

inline constexpr const char* kMasterSheetCaption = "Select VME Resource to Access via a File";

// Commands the pages' buttons post to the view.
namespace master_command {
inline constexpr std::uint32_t kTestBegin = 32779, kReadRange = 32780, kWriteRange = 32781, kMakeIcon = 32782;
inline constexpr std::uint32_t kStartReads = 32783, kStartWrites = 32784, kStopTimed = 32785;
inline constexpr std::uint32_t kStandaloneSample = 32830, kLibrarySample = 32831, kSaveKey = 32832;
inline constexpr std::uint32_t kCreateRamDrive = 32833, kReviewRamDrives = 32834;
inline constexpr std::uint32_t kWriteValue = 32841, kFill = 32842, kReadValue = 32843;
}  // namespace master_command

class MasterSheet : public QTabWidget {
public:
    explicit MasterSheet(QWidget* parent = nullptr);

    MasterPages values() const;
    // Shows the values.  Unless `all`, an edit control that has the focus
    // keeps what is typed in it (the user is still writing).
    void show_values(const MasterPages& pages, bool all);

    std::function<void()> changed;               // the user changed a control
    std::function<void()> edit_finished;         // an edit control lost the focus
    std::function<void(std::uint32_t)> command;  // a page's button

private:
    struct Binding {
        std::function<void(MasterPages&)> read;
        std::function<void(const MasterPages&, bool all)> write;
    };

    // The pages (master_sheet_pages.cpp).
    QWidget* space_page();
    QWidget* address_page();
    QWidget* width_page();
    QWidget* cycle_page(bool read);
    QWidget* cycles_page();
    QWidget* bus_page();
    QWidget* rmw_page();
    QWidget* errors_page();
    QWidget* seek_page();
    QWidget* format_page();
    QWidget* testing_page();
    QWidget* software_page();

    // Controls bound to a field of MasterPages; `name` is the object name
    // (radio buttons get name_0, name_1, ...).
    QGroupBox* radios(const char* title, std::initializer_list<const char*> captions, std::int32_t MasterPages::*field,
                      const char* name);
    QLineEdit* edit(std::string MasterPages::*field, const char* name, int width_chars = 12);
    QCheckBox* check(const char* caption, bool MasterPages::*field, const char* name);
    QPushButton* button(const char* caption, std::uint32_t command_id);
    void notify_changed();

    std::vector<Binding> bindings_;
    bool showing_ = false;
};

}  // namespace tarnwick::assistant::gui
