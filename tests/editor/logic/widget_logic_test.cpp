/*
 * Checks the editor's pure helper functions against fixed inputs and expected outputs: packing
 * float samples into 24-bit bytes, reading and limiting the values typed into a two-thumb range
 * control, formatting value text, the spinner arc's angles over time, and the geometry of a
 * group's outline. Each test calls its function directly and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "editor/logic/range_values.h"
#include "audio_file/sample_packing.h"
#include "editor/logic/spinner_geometry.h"

#include <array>
#include <cmath>
#include <limits>

namespace
{

using namespace halvex;

TEST(FloatTo24Bit, PacksTruncatedLimitedLittleEndian)
{
    struct Case
    {
        float sample;
        std::array<std::uint8_t, 3> bytes;
    };
    const Case cases[] = {
        {0.5f, {0x00, 0x00, 0x40}},
        {-0.5f, {0x00, 0x00, 0xC0}},
        {0.99999994f, {0xFF, 0xFF, 0x7F}},
        {1.0f, {0xFF, 0xFF, 0x7F}},
        {1.5f, {0xFF, 0xFF, 0x7F}},
        {-1.0f, {0x00, 0x00, 0x80}},
        {-1.5f, {0x00, 0x00, 0x80}},
        {-1e-7f, {0x00, 0x00, 0x00}},
        {1.0f / 8388608.0f, {0x01, 0x00, 0x00}},
        {-1.0f / 8388608.0f, {0xFF, 0xFF, 0xFF}},
        {std::numeric_limits<float>::infinity(), {0xFF, 0xFF, 0x7F}},
        {-std::numeric_limits<float>::infinity(), {0x00, 0x00, 0x80}},
        {std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases)
    {
        // The two bytes past the sample start as 0xAA, so a write beyond the three bytes of one
        // sample shows up in out[3].
        std::array<std::uint8_t, 5> out{0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        floatTo24Bit(out.data(), &c.sample, 1);
        EXPECT_EQ(out[0], c.bytes[0]) << c.sample;
        EXPECT_EQ(out[1], c.bytes[1]) << c.sample;
        EXPECT_EQ(out[2], c.bytes[2]) << c.sample;
        EXPECT_EQ(out[3], 0xAA) << "wrote past the sample: " << c.sample;
    }
}

TEST(RangeValues, TypedTextReadsTheLeadingNumberOrZero)
{
    // Leading spaces and a plus sign are accepted and trailing text is ignored, while non-numeric
    // text, empty text, an overflowing exponent and "nan" all read as zero.
    const std::pair<const char*, double> cases[] = {
        {"12DB", 12.0}, {"  -3.5", -3.5}, {"abc", 0.0}, {"", 0.0},
        {"1e999", 0.0}, {"nan", 0.0},     {"+7x", 7.0}, {"-30", -30.0},
    };
    for (const auto& [text, value] : cases)
    {
        EXPECT_DOUBLE_EQ(parseTypedValue(text), value) << text;
    }
}

TEST(RangeValues, TypedValuesAreLimitedToTheRangeAndTheOtherThumb)
{
    // Range -24..24 with the upper value at 6.
    EXPECT_DOUBLE_EQ(limitLowerValue(0.0, -24.0, 6.0), 0.0);
    EXPECT_DOUBLE_EQ(limitLowerValue(-30.0, -24.0, 6.0), -24.0);
    // A lower value typed above the upper thumb at 6 becomes 6, so the two thumbs never cross.
    EXPECT_DOUBLE_EQ(limitLowerValue(10.0, -24.0, 6.0), 6.0);
    // Upper value typed below the lower value -3 becomes -3; above 24 becomes 24.
    EXPECT_DOUBLE_EQ(limitUpperValue(-10.0, -3.0, 24.0), -3.0);
    EXPECT_DOUBLE_EQ(limitUpperValue(99.0, -3.0, 24.0), 24.0);
}

TEST(RangeValues, ValueTexts)
{
    EXPECT_EQ(fixedValueText(2.5, 1, "DB"), "2.5DB");
    EXPECT_EQ(fixedValueText(-12.0, 1, "DB"), "-12.0DB");
    EXPECT_EQ(fixedValueText(0.0, 1, "DB"), "0.0DB");
    EXPECT_EQ(fixedValueText(60.0, 0, ""), "60");
    EXPECT_EQ(shortValueText(12.0, "DB"), "12DB");
    EXPECT_EQ(shortValueText(2.5, "DB"), "2.5DB");
    EXPECT_EQ(shortValueText(-24.0, "DB"), "-24DB");
    // Whole numbers lose their decimals here, unlike fixedValueText, and 1/3 is printed as
    // 0.333333.
    EXPECT_EQ(shortValueText(1.0 / 3.0, ""), "0.333333");
}

TEST(SpinnerGeometry, ArcGrowsThenShrinksOverOneTurn)
{
    // 0 ms: rotation 0, the short 22.5 degree arc.
    SpinnerArc a = spinnerArc(0);
    EXPECT_FLOAT_EQ(a.startDegrees, 0.0f);
    EXPECT_FLOAT_EQ(a.endDegrees, 22.5f);
    // 1350 ms: rotation 135 (n = 0.375), end grown by 315 x 0.5.
    a = spinnerArc(1350);
    EXPECT_FLOAT_EQ(a.startDegrees, 135.0f);
    EXPECT_FLOAT_EQ(a.endDegrees, 135.0f + 22.5f + 157.5f);
    // 2700 ms: rotation 270 (n = 0.75): full length end, start catching up.
    a = spinnerArc(2700);
    EXPECT_FLOAT_EQ(a.endDegrees, 270.0f + 22.5f + 315.0f);
    // At 2700 ms the start trails the end by 22.5 plus half of 315, so the start is 427.5 degrees
    // and the end is 607.5 degrees.
    EXPECT_FLOAT_EQ(a.startDegrees, a.endDegrees - 22.5f - 315.0f * 0.5f);
    EXPECT_NEAR(a.rotationRadians, 0.75f * 2.25f * 3.14159265f, 1e-5f);
    // The counter wraps every 3.6 s.
    EXPECT_FLOAT_EQ(spinnerArc(3600 + 1350).endDegrees, spinnerArc(1350).endDegrees);
}

TEST(GroupOutlineGeometry, CaptionGapAndCorners)
{
    // 200 x 100 box, ascent 14, caption 30 pixels wide, left aligned.
    GroupOutline o = groupOutline(200, 100, 14.0f, 30.0f, false, false);
    // The outline is inset 3 pixels on each side, so the width is 200 - 6 = 194; its top is the
    // ascent 14 - 3 = 11, so the height is 100 - 11 - 3 = 86.
    EXPECT_FLOAT_EQ(o.x, 3.0f);
    EXPECT_FLOAT_EQ(o.y, 11.0f);
    EXPECT_FLOAT_EQ(o.w, 194.0f);
    EXPECT_FLOAT_EQ(o.h, 86.0f);
    EXPECT_FLOAT_EQ(o.cornerSize, 5.0f);
    EXPECT_FLOAT_EQ(o.textX, 9.0f);
    // The gap is the 30-pixel caption plus 8 pixels, starting 9 pixels across.
    EXPECT_FLOAT_EQ(o.textWidth, 38.0f);
    // No caption: no gap. Centred: the gap sits in the middle.
    EXPECT_FLOAT_EQ(groupOutline(200, 100, 14.0f, 0.0f, false, false).textWidth, 0.0f);
    o = groupOutline(200, 100, 14.0f, 30.0f, true, false);
    // When centred, the gap's midpoint falls at half the outline's width.
    EXPECT_FLOAT_EQ(o.textX + o.textWidth / 2.0f, o.w / 2.0f);
    // A tiny box never gets negative sizes or a caption wider than its top edge.
    o = groupOutline(4, 4, 14.0f, 300.0f, false, false);
    EXPECT_GE(o.w, 0.0f);
    EXPECT_GE(o.h, 0.0f);
    EXPECT_FLOAT_EQ(o.textWidth, 0.0f);
}

} // namespace
