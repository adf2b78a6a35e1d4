/*
 * Drives the editor's widgets on the test thread: RangeEditorTest types into a RanageSlier's value
 * labels through their real text editors and records each report, while single tests check the
 * other widgets' layout, painted colours and callbacks. Edits and clicks that finish on the
 * message loop are waited for with pumpMessagesUntil, up to two seconds each.
 */
#include <gtest/gtest.h>

#include "tests/editor/support/message_pump.h"

#include "editor/circle_slider.h"
#include "editor/click_button.h"
#include "editor/connect_button.h"
#include "editor/hz_db_component.h"
#include "editor/ranage_slier.h"

#include <vector>

namespace
{

using namespace halvex;

// A RanageSlier of -24..24 step 0.1, unit "DB", 1 decimal, recording its reports.
class RangeEditorTest : public ::testing::Test
{
protected:
    RangeEditorTest()
        : range(-24.0, 24.0, 0.1, false, "DB", 1,
                [this](double low, double high) { reports.emplace_back(low, high); })
    {
        range.setSize(300, 60);
    }

    // Types text into a value field and ends the edit with Return or Escape,
    // as the keyboard would.
    void type(juce::Label& field, const juce::String& text, bool escape = false)
    {
        field.showEditor();
        juce::TextEditor* editor = field.getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(text, false);
        editor->keyPressed(juce::KeyPress(escape ? juce::KeyPress::escapeKey
                                                 : juce::KeyPress::returnKey));
        // Return or Escape may close the editor only once the message loop runs, so the loop is
        // pumped until the label has none; the assertion fails the test if two seconds pass first.
        pumpMessagesUntil([&field] { return field.getCurrentTextEditor() == nullptr; }, 2000);
        ASSERT_EQ(field.getCurrentTextEditor(), nullptr);
    }

    RanageSlier range;
    std::vector<std::pair<double, double>> reports;
};

TEST_F(RangeEditorTest, TypedValuesAreLimitedShownShortAndReportedOnce)
{
    range.setValues(-12.0, 6.0);
    ASSERT_TRUE(reports.empty()) << "setValues reports nothing";

    struct Case
    {
        bool lowerField;
        const char* typed;
        double low, high;
        const char* shown;
    };
    // Cases run in order on one slider, each starting from the last: unparsable "abc" becomes 0,
    // -30 clamps to -24, a lower value of 10 is pulled down to the upper 6, and an upper -10 is
    // raised to the lower -2.5. Typed values are shown without a trailing .0 ("6DB"), and leading
    // spaces and the unit are accepted.
    const Case cases[] = {
        {true, "abc", 0.0, 6.0, "0DB"},     {true, "-30", -24.0, 6.0, "-24DB"},
        {true, "10", 6.0, 6.0, "6DB"},      {true, "-2.5DB", -2.5, 6.0, "-2.5DB"},
        {false, "-10", -2.5, -2.5, "-2.5DB"}, {false, "99", -2.5, 24.0, "24DB"},
        {false, "  12DB", -2.5, 12.0, "12DB"},
    };
    for (const Case& c : cases)
    {
        reports.clear();
        juce::Label& field = c.lowerField ? range.minValueLabel : range.maxValueLabel;
        type(field, c.typed);
        ASSERT_EQ(reports.size(), 1u) << c.typed;
        EXPECT_NEAR(reports[0].first, c.low, 1e-9) << c.typed;
        EXPECT_NEAR(reports[0].second, c.high, 1e-9) << c.typed;
        EXPECT_EQ(field.getText(), c.shown) << c.typed;
        EXPECT_NEAR(range.slider.getMinValue(), c.low, 1e-9) << c.typed;
        EXPECT_NEAR(range.slider.getMaxValue(), c.high, 1e-9) << c.typed;
    }
}

TEST_F(RangeEditorTest, EscapeRestoresReshowsAndReportsTheUnchangedRange)
{
    range.setValues(-12.0, 6.0);
    EXPECT_EQ(range.minValueLabel.getText(), "-12.0DB");
    // Escape still reports once, with the range as it was, and reshows the lower value short as
    // "-12DB" where setValues showed "-12.0DB".
    type(range.minValueLabel, "3", true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].first, -12.0);
    EXPECT_DOUBLE_EQ(reports[0].second, 6.0);
    EXPECT_EQ(range.minValueLabel.getText(), "-12DB");
}

TEST_F(RangeEditorTest, SetValuesAndDragsShowFixedDecimals)
{
    range.setValues(0.0, 0.0);
    EXPECT_EQ(range.minValueLabel.getText(), "0.0DB");
    EXPECT_EQ(range.maxValueLabel.getText(), "0.0DB");
    EXPECT_TRUE(reports.empty());

    // A drag moves the thumbs (values shown as they go), then reports on release.
    range.slider.setMinAndMaxValues(2.5, 12.0, juce::sendNotificationSync);
    EXPECT_EQ(range.minValueLabel.getText(), "2.5DB");
    EXPECT_EQ(range.maxValueLabel.getText(), "12.0DB");
    EXPECT_TRUE(reports.empty());
    range.sliderDragEnded(&range.slider);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].first, 2.5);
    EXPECT_DOUBLE_EQ(reports[0].second, 12.0);
}

TEST_F(RangeEditorTest, LayoutSplitsTheWidthInFifths)
{
    range.setSize(300, 60);
    // A width of 300 gives fifths of 60: captions and values share the outer fifths, stacked at y
    // 10 and 30, 20 high each, and the slider takes the middle three fifths, 180 wide, at full
    // height.
    EXPECT_EQ(range.minCaption.getBounds(), juce::Rectangle<int>(0, 10, 60, 20));
    EXPECT_EQ(range.minValueLabel.getBounds(), juce::Rectangle<int>(0, 30, 60, 20));
    EXPECT_EQ(range.slider.getBounds(), juce::Rectangle<int>(60, 0, 180, 60));
    EXPECT_EQ(range.maxCaption.getBounds(), juce::Rectangle<int>(240, 10, 60, 20));
    EXPECT_EQ(range.maxValueLabel.getBounds(), juce::Rectangle<int>(240, 30, 60, 20));
}

struct SliderReports : juce::Slider::Listener
{
    void sliderValueChanged(juce::Slider* s) override
    {
        changed.push_back(s);
    }
    std::vector<juce::Slider*> changed;
};

TEST(CircleSliderTest, ReportsTheInnerSliderAndKeepsItsCaptionAt60Percent)
{
    juce::Component parent;
    SliderReports listener;
    CircleSlider knob(&parent, &listener, 0, 100, 1, "%", "Mix");
    EXPECT_EQ(knob.getParentComponent(), &parent);
    EXPECT_EQ(knob.caption.getText(), "Mix");
    knob.setSize(100, 120);
    EXPECT_EQ(knob.slider.getBounds(), juce::Rectangle<int>(0, 0, 100, 120));
    // The caption's centre sits at 72, 60 percent of the 120 height, on the horizontal middle.
    EXPECT_EQ(knob.caption.getBounds().getCentre(), juce::Point<int>(50, 72));
    EXPECT_EQ(knob.caption.getWidth(), 35);
    EXPECT_EQ(knob.caption.getHeight(), 20);

    knob.slider.setValue(42, juce::sendNotificationSync);
    ASSERT_EQ(listener.changed.size(), 1u);
    EXPECT_EQ(listener.changed[0], &knob.slider);
    EXPECT_EQ(knob.slider.getTextFromValue(42), "42%");
}

TEST(ConnectButtonTest, LightTurnsFromGreyToGreen)
{
    ConnectButton button("Link");
    button.setSize(80, 30);
    // The light is 10 by 10 centred at (40, 10), the pixel the snapshot samples.
    EXPECT_EQ(ConnectButton::lightBounds(80), juce::Rectangle<int>(35, 5, 10, 10));
    auto lightColour = [&button]
    {
        // A snapshot repaints the button, so setting connected shows in the next sample with no
        // repaint call.
        juce::Image image = button.createComponentSnapshot(button.getLocalBounds(), true, 1.0f);
        return image.getPixelAt(40, 10);
    };
    EXPECT_EQ(lightColour(), juce::Colour(0xff808080));
    button.connected = true;
    EXPECT_EQ(lightColour(), juce::Colour(0xff008000));
}

TEST(HzDbComponentTest, ReportsFrequencyOnDragEndAndRangeEdits)
{
    std::vector<double> freqs;
    std::vector<std::pair<double, double>> ranges;
    HzDbComponent band(20, 20000, 1, -24, 24, 0.1, "HZ", "DB",
                       [&](double lo, double hi) { ranges.emplace_back(lo, hi); },
                       [&](double f) { freqs.push_back(f); });
    band.setSize(400, 100);
    // The knob takes a 100-wide square on the left, 8 down, and the range slider the remaining 300
    // at full height.
    EXPECT_EQ(band.knob.getBounds(), juce::Rectangle<int>(0, 8, 100, 100));
    EXPECT_EQ(band.rangeSlider->getBounds(), juce::Rectangle<int>(100, 0, 300, 100));

    band.knob.setValue(440, juce::sendNotificationSync);
    EXPECT_TRUE(freqs.empty()) << "only the end of a drag reports";
    band.sliderDragEnded(&band.knob);
    ASSERT_EQ(freqs.size(), 1u);
    EXPECT_DOUBLE_EQ(freqs[0], 440);

    // No notification here: only the explicit sliderDragEnded should report the new range.
    band.rangeSlider->slider.setMinAndMaxValues(-3, 3, juce::dontSendNotification);
    band.rangeSlider->sliderDragEnded(&band.rangeSlider->slider);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_DOUBLE_EQ(ranges[0].first, -3);
    EXPECT_DOUBLE_EQ(ranges[0].second, 3);
}

TEST(ClickButtonTest, AddsItselfVisibleAndRunsItsAction)
{
    int clicks = 0;
    juce::Component parent;
    ClickButton button(&parent, "Send", [&clicks] { ++clicks; });
    EXPECT_EQ(button.getParentComponent(), &parent);
    EXPECT_TRUE(button.isVisible());
    EXPECT_EQ(button.getButtonText(), "Send");
    button.triggerClick();
    // triggerClick delivers the click through the message loop, so the loop is pumped until the
    // action has run.
    pumpMessagesUntil([&clicks] { return clicks > 0; }, 2000);
    EXPECT_EQ(clicks, 1);
}

} // namespace
