#include <gtest/gtest.h>

#include "tests/editor/support/message_pump.h"

#include "editor/editor_globals.h"
#include "editor/halvex_utils_application.h"
#include "editor/main_component.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace
{

using namespace halvex;

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sharedDeviceManager = std::make_unique<juce::AudioDeviceManager>();
    }
    void TearDown() override
    {
        settingsFile.reset();
        sharedDeviceManager.reset();
    }
};

TEST_F(MainWindowTest, ShowsLoadingThenTheTwoTabs)
{
    HalvexUtilsApplication::MainWindow window("HalvexYev(1.0.7)");
    auto* main = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->getWidth(), 650);
    EXPECT_EQ(main->getHeight(), 540);
    EXPECT_FALSE(window.isResizable());
    EXPECT_EQ(window.getName(), "HalvexYev(1.0.7)");

    // Loading: only the spinner, 100 x 100 in the middle. The ready message
    // cannot have been handled yet: nothing has pumped the message loop.
    EXPECT_FALSE(main->isReady());
    EXPECT_TRUE(main->spinner().isVisible());
    EXPECT_EQ(main->spinner().getBounds(), juce::Rectangle<int>(275, 220, 100, 100));

    ASSERT_TRUE(pumpMessagesUntil([main] { return main->isReady(); }, 20000));
    EXPECT_FALSE(main->spinner().isVisible());
    juce::TabbedComponent& tabs = main->view()->tabbedComponent();
    EXPECT_EQ(tabs.getTabNames(), juce::StringArray({"AM&IR", "TRAIN"}));
    EXPECT_EQ(tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ(tabs.getTabBarDepth(), 30);
    EXPECT_EQ(main->view()->getBounds(), main->getLocalBounds());

    // The settings folders are made beside the program.
    const juce::File config = deviceConfigFile("HalvexUtils").getParentDirectory();
    EXPECT_TRUE(config.isDirectory());
    EXPECT_EQ(config.getFileName(), "DeviceConfig");
    EXPECT_EQ(config.getParentDirectory().getFileName(), "Config");
}

// True while a thread of this process carries that name (the start-up thread
// is named "MainComponent").
bool threadRunning(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
        {
            return true;
        }
    }
    return false;
}

// Notes whether the start-up thread still ran when the main component's
// members began to go (its spinner is the first of them to be destroyed).
struct MemberDeletionWatch : juce::ComponentListener
{
    void componentBeingDeleted(juce::Component&) override
    {
        deleted = true;
        threadStillRan = threadRunning("MainComponent");
    }
    bool deleted = false;
    bool threadStillRan = false;
};

TEST_F(MainWindowTest, ClosingDuringStartUpWaitsForTheStartUpThread)
{
    // Built and torn down at once, many times: the start-up thread works on
    // the component's members and must have ended before any of them goes.
    int closedWhileStarting = 0;
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        auto window = std::make_unique<HalvexUtilsApplication::MainWindow>("HalvexYev(1.0.7)");
        auto* main = dynamic_cast<MainComponent*>(window->getContentComponent());
        ASSERT_NE(main, nullptr);
        MemberDeletionWatch watch;
        const_cast<juce::ProgressBar&>(main->spinner()).addComponentListener(&watch);
        closedWhileStarting += threadRunning("MainComponent") ? 1 : 0;
        window.reset();
        EXPECT_TRUE(watch.deleted);
        EXPECT_FALSE(watch.threadStillRan) << "a member went while the start-up thread ran";
    }
    // Otherwise the loop proved nothing.
    EXPECT_GT(closedWhileStarting, 0) << "the start-up thread was never caught running";
    pumpMessages(100);
}

} // namespace
