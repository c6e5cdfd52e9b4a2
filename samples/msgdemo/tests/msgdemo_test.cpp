// msgdemo's four buttons on Qt's offscreen platform: without the daemon each
// reports its open failure (the false bus error still shows both boxes);
// against tarnwickd and helmcraft's service host a master file's bus error
// comes back as the window message and level 2 times out after 10 seconds.

#include <QApplication>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant/tests/child_process.h"
#include "assistant/tests/fakes.h"
#include "assistant/tests/qt_environment.h"
#include "samples/msgdemo/msgdemo_dialog.h"

namespace tarnwick::samples {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new assistant::testing::QtEnvironment);

using Boxes = std::vector<std::pair<std::string, std::string>>;

class Demo {
public:
    explicit Demo(const std::filesystem::path& vdrive) : dialog(vdrive) {
        dialog.show_box = [this](const QString& title, const QString& text) {
            boxes.emplace_back(title.toStdString(), text.toStdString());
        };
        dialog.hold_open_ms = 100;
        // The level 2 wait gives up 3 s after the file's own 10 s timeout;
        // on a loaded machine the timeout's answer may come later than that.
        dialog.interrupt_wait_ms = 60000;
    }
    void click(int id) { dialog.findChild<QPushButton*>(QString("button%1").arg(id))->click(); }
    // Lets the dialog's thread take what was posted to it; the limit only
    // guards against a message that never comes.
    bool events_until(const std::function<bool()>& done, int ms = 10000) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    MessageDemo dialog;
    Boxes boxes;
};

std::string tid_hex() {
    char text[16];
    std::snprintf(text, sizeof text, "%xh", static_cast<unsigned>(::gettid()));
    return text;
}

TEST(MessageDemoAlone, EachButtonReportsItsOpenFailureAndTheFalseBusErrorBothBoxes) {
    assistant::testing::TempDir tmp;
    Demo demo(tmp.path() / "no-vdrive");
    demo.click(1000);
    demo.click(1002);
    demo.click(1003);
    EXPECT_THAT(demo.boxes,
                ElementsAre(Pair("Error", "Couldn't Open the Tarnwick resource to test error mechanism"),
                            Pair("Error", "Couldn't Open the Tarnwick resource to test map bus error mechanism"),
                            Pair("Interrupt Service Error", "Couldn't open interrupt service file handle.")));
    demo.boxes.clear();
    demo.click(1001);
    ASSERT_TRUE(demo.events_until([&] { return demo.boxes.size() == 2; }));
    EXPECT_THAT(demo.boxes[0],
                Pair("Test - Internally Generated False Bus Error Message", "This thread is " + tid_hex()));
    EXPECT_THAT(demo.boxes[1], Pair("Bus Error Message Recieved",
                                    "(Winapp) Bus Error, Parameter Received ffffffffffffffffh ThreadID " + tid_hex() +
                                        ".  Total Bus Errors since boot: 0"));
}

TEST(MessageDemoOnTheDaemon, ABusErrorComesBackAndLevel2TimesOut) {
    if (!assistant::testing::fuse_available()) GTEST_SKIP() << "/dev/fuse is not available: the daemon cannot mount";
    assistant::testing::TempDir tmp;
    assistant::testing::RunningSystem system(TARNWICKD_PATH, HELMCRAFT_PATH, tmp.path());
    ASSERT_TRUE(system.started) << system.daemon->output();
    ASSERT_TRUE(system.start_service()) << system.service->output();
    Demo demo(system.vdrive);

    // The driver posts only while a request of the service waits; a click
    // that found none is made again.
    bool arrived = false;
    for (int tries = 0; tries < 50 && !arrived; ++tries) {
        demo.click(1000);
        arrived = demo.events_until([&] { return !demo.boxes.empty(); }, 200);
    }
    ASSERT_TRUE(arrived) << system.service->output();
    EXPECT_THAT(demo.boxes[0],
                Pair("Bus Error Message Recieved", "(Winapp) Bus Error, Parameter Received 0h ThreadID " + tid_hex() +
                                                       ".  Total Bus Errors since boot: 0"));

    // Nothing raises level 2 on the default chassis: the file's 10-second
    // timeout calls back, and the box comes on the dialog's thread.
    demo.boxes.clear();
    demo.click(1003);
    ASSERT_TRUE(demo.events_until([&] { return !demo.boxes.empty(); }));
    EXPECT_THAT(demo.boxes,
                ElementsAre(Pair("Interrupt Service Routine", "Timeout waiting for VME interrupt level 2.")));
}

}  // namespace
}  // namespace tarnwick::samples
