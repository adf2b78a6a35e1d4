#include <gtest/gtest.h>

#include "tests/editor/support/message_pump.h"

#include "editor/editor_globals.h"
#include "editor/halvex_utils_application.h"
#include "editor/main_component.h"

#include <atomic>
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
        MainComponent::beforeStartUp = nullptr;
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

// Fails the test at once when the start-up thread still runs as the main
// component's members begin to go (its spinner is the first of them to be
// destroyed): the thread may crash the process moments later.
struct MemberDeletionWatch : juce::ComponentListener
{
    explicit MemberDeletionWatch(const juce::Thread& startUpThread) : startUp(startUpThread) {}
    void componentBeingDeleted(juce::Component&) override
    {
        deleted = true;
        EXPECT_FALSE(startUp.isThreadRunning()) << "a member went while the start-up thread ran";
    }
    const juce::Thread& startUp;
    bool deleted = false;
};

TEST_F(MainWindowTest, ClosingDuringStartUpWaitsForTheStartUpThread)
{
    // The start-up thread works on the component's members and must have
    // ended before any of them goes. It is held until the window begins to
    // close, so the close always meets it running.
    std::atomic<bool> heldUntilClosing{false};
    MainComponent::beforeStartUp = [&heldUntilClosing]
    {
        juce::Thread* self = juce::Thread::getCurrentThread();
        for (int waited = 0; waited < 20000 && !self->threadShouldExit(); waited += 5)
        {
            self->wait(5);
        }
        heldUntilClosing = self->threadShouldExit();
    };
    auto window = std::make_unique<HalvexUtilsApplication::MainWindow>("HalvexYev(1.0.7)");
    auto* main = dynamic_cast<MainComponent*>(window->getContentComponent());
    ASSERT_NE(main, nullptr);
    MemberDeletionWatch watch(*main);
    const_cast<juce::ProgressBar&>(main->spinner()).addComponentListener(&watch);
    window.reset();
    EXPECT_TRUE(heldUntilClosing) << "the window's close never reached the start-up thread";
    EXPECT_TRUE(watch.deleted);
    pumpMessages(100);
}

} // namespace
