#include <gtest/gtest.h>

#include "editor/custom_look_and_feel.h"

namespace
{

using namespace halvex;

juce::Colour pixel(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 40)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance &&
           std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

class LookAndFeelTest : public ::testing::Test
{
protected:
    LookAndFeelTest()
    {
        bar.setLookAndFeel(&lookAndFeel);
        bar.setColour(juce::ProgressBar::backgroundColourId, juce::Colours::blue);
        bar.setColour(juce::ProgressBar::foregroundColourId, juce::Colours::red);
        bar.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    }
    ~LookAndFeelTest() override
    {
        bar.setLookAndFeel(nullptr);
    }

    double progress = 1.0;
    CustomLookAndFeel lookAndFeel;
    juce::ProgressBar bar{progress};
};

TEST_F(LookAndFeelTest, SpinnerRingIsEightPixelsWideAtRadius46WithItsText)
{
    bar.setSize(100, 100);
    juce::Image image(juce::Image::ARGB, 100, 100, true);
    {
        juce::Graphics g(image);
        // At 0 ms the arc covers 0 to 22.5 degrees from twelve o'clock.
        CustomLookAndFeel::drawSpinner(g, bar, "Loading...", 0);
    }
    // Top of the ring, just right of twelve o'clock: the arc.
    EXPECT_TRUE(near(pixel(image, 54, 4), juce::Colours::red)) << pixel(image, 54, 4).toString();
    // Bottom, left and right of the ring: the background ring.
    EXPECT_TRUE(near(pixel(image, 50, 96), juce::Colours::blue));
    EXPECT_TRUE(near(pixel(image, 4, 50), juce::Colours::blue));
    EXPECT_TRUE(near(pixel(image, 96, 50), juce::Colours::blue));
    // The stroke spans radius 42 to 50: up to the bar's edge, nothing inside.
    EXPECT_TRUE(near(pixel(image, 50, 99), juce::Colours::blue));
    EXPECT_TRUE(near(pixel(image, 50, 93), juce::Colours::blue));
    EXPECT_EQ(pixel(image, 50, 90).getAlpha(), 0);
    EXPECT_EQ(pixel(image, 50, 86).getAlpha(), 0);
    EXPECT_EQ(pixel(image, 1, 1).getAlpha(), 0);
    // The text in the middle, in the text colour.
    int textPixels = 0;
    for (int y = 40; y < 60; ++y)
    {
        for (int x = 20; x < 80; ++x)
        {
            textPixels += near(pixel(image, x, y), juce::Colours::white, 80) ? 1 : 0;
        }
    }
    EXPECT_GT(textPixels, 20);
}

TEST_F(LookAndFeelTest, SquareBarsSpinAndWideBarsFillTheirProgress)
{
    // Square: the spinner (a ring at radius 46, in either colour as the arc
    // turns), whatever the progress; a filled bar would cover the middle.
    bar.setSize(100, 100);
    juce::Image square(juce::Image::ARGB, 100, 100, true);
    {
        juce::Graphics g(square);
        lookAndFeel.drawProgressBar(g, bar, 100, 100, 0.5, {});
    }
    // Where the arc's end crosses a pixel the two colours blend: an opaque
    // mix of red and blue, with no green.
    const auto onRing = [](juce::Colour c)
    {
        return c.getAlpha() >= 215 && c.getGreen() <= 40 &&
               std::abs(c.getRed() + c.getBlue() - 255) <= 40;
    };
    for (const auto& [x, y] : {std::pair{50, 96}, {4, 50}, {96, 50}, {50, 4}})
    {
        EXPECT_TRUE(onRing(pixel(square, x, y))) << x << "," << y;
    }
    EXPECT_EQ(pixel(square, 50, 50).getAlpha(), 0);

    // Wide, progress 0.5: the left half in the foreground colour.
    bar.setSize(200, 20);
    juce::Image wide(juce::Image::ARGB, 200, 20, true);
    {
        juce::Graphics g(wide);
        lookAndFeel.drawProgressBar(g, bar, 200, 20, 0.5, {});
    }
    EXPECT_TRUE(near(pixel(wide, 50, 10), juce::Colours::red));
    EXPECT_TRUE(near(pixel(wide, 150, 10), juce::Colours::blue));
}

TEST_F(LookAndFeelTest, GroupOutlineLeavesAGapForTheCaptionAndFadesWhenDisabled)
{
    juce::GroupComponent group({}, {});
    group.setLookAndFeel(&lookAndFeel);
    group.setColour(juce::GroupComponent::outlineColourId, juce::Colours::green);
    group.setColour(juce::GroupComponent::textColourId, juce::Colours::yellow);
    group.setSize(200, 100);

    auto draw = [&](const juce::String& text)
    {
        juce::Image image(juce::Image::ARGB, 200, 100, true);
        juce::Graphics g(image);
        lookAndFeel.drawGroupComponentOutline(g, 200, 100, text, juce::Justification::left,
                                              group);
        return image;
    };
    const int top = juce::roundToInt(juce::Font(15.0f).getAscent() - 3.0f);

    // No caption: the top edge is closed.
    juce::Image closed = draw({});
    for (int x : {12, 40, 100, 180})
    {
        EXPECT_TRUE(near(pixel(closed, x, top), juce::Colours::green)) << x;
    }
    // A caption: the edge breaks where the caption sits, and goes on after it.
    juce::Image captioned = draw("Bass");
    EXPECT_FALSE(near(pixel(captioned, 14, top), juce::Colours::green));
    EXPECT_TRUE(near(pixel(captioned, 180, top), juce::Colours::green));
    // The left edge at mid-height, at full and at half alpha.
    const int fullAlpha = pixel(closed, 3, 50).getAlpha();
    group.setEnabled(false);
    const int halfAlpha = pixel(draw({}), 3, 50).getAlpha();
    EXPECT_GT(fullAlpha, 150);
    EXPECT_NEAR(halfAlpha, fullAlpha / 2, 20);
    group.setLookAndFeel(nullptr);
}

} // namespace
