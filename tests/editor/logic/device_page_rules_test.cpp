/*
 * Checks DevicePageRules, the state behind the device page: whether the link is up, whether an
 * impulse response is loaded, and from these whether the amp model and the IR count as ready. Only
 * linkChanged, the link's callback, sets the link. pressLink just reports which way a press goes
 * and notes when a loss is expected. linkChanged(false) returns true only for a loss that no press
 * asked for.
 */
#include <gtest/gtest.h>

#include "editor/logic/device_page_rules.h"

namespace
{

using namespace halvex;

TEST(DeviceWarnings, EachTextWordForWord)
{
    // EXPECT_STREQ compares every character, so any change to a shown text fails here.
    EXPECT_STREQ(DeviceWarning::kNoDevice, "No Device Found");
    EXPECT_STREQ(DeviceWarning::kLinkFailed, "Connected Failed");
    EXPECT_STREQ(DeviceWarning::kBadIrFile, "Use the correct format IR file!");
}

TEST(DevicePageRules, ReadyNeedsTheLinkAndWhatIsSent)
{
    // The model is ready only when linked with a modelLength above zero: 1 passes, 0 and -1 do
    // not. The IR is ready only when linked with one loaded, and nothing counts while unlinked,
    // even a positive length with an IR.
    const struct
    {
        bool linked;
        std::int32_t modelLength;
        bool irLoaded;
        bool ampReady;
        bool irReady;
    } rows[] = {
        {false, 0, false, false, false}, {false, 14080, true, false, false},
        {true, 0, false, false, false},  {true, 1, false, true, false},
        {true, 0, true, false, true},    {true, 14080, true, true, true},
        {true, -1, false, false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message()
                     << row.linked << " " << row.modelLength << " " << row.irLoaded);
        // A fresh object for each row, so no link or pending press carries over.
        DevicePageRules rules;
        rules.linkChanged(row.linked);
        rules.setIrLoaded(row.irLoaded);
        AmpModelImage amp;
        amp.modelLength = row.modelLength;
        EXPECT_EQ(rules.isLinked(), row.linked);
        EXPECT_EQ(rules.isIrLoaded(), row.irLoaded);
        EXPECT_EQ(rules.ampReady(amp), row.ampReady);
        EXPECT_EQ(rules.irReady(), row.irReady);
    }
}

TEST(DevicePageRules, LinkPressConnectsWhenUnlinkedAndDisconnectsWhenLinked)
{
    DevicePageRules rules;
    // Unlinked, a press returns false, meaning connect; a second press changes nothing because
    // pressLink never sets the link itself.
    EXPECT_FALSE(rules.pressLink());
    EXPECT_FALSE(rules.pressLink());
    // Gaining the link is never a failure.
    EXPECT_FALSE(rules.linkChanged(true));
    EXPECT_TRUE(rules.isLinked());
    // Linked, the press returns true, meaning disconnect, and marks the next loss as asked for.
    EXPECT_TRUE(rules.pressLink());
    // Only the link's callback ends it.
    EXPECT_TRUE(rules.isLinked());
}

TEST(DevicePageRules, OnlyALossNobodyAskedForIsAFailure)
{
    DevicePageRules rules;
    // A link attempt that fails.
    EXPECT_TRUE(rules.linkChanged(false));

    // "Link" while linked: the loss that follows was asked for.
    rules.linkChanged(true);
    ASSERT_TRUE(rules.pressLink());
    EXPECT_FALSE(rules.linkChanged(false));
    EXPECT_FALSE(rules.isLinked());

    // The request is used up: a later loss is a failure again.
    rules.linkChanged(true);
    EXPECT_TRUE(rules.linkChanged(false));

    // The unit dropping the link unasked.
    EXPECT_FALSE(rules.linkChanged(true));
    EXPECT_TRUE(rules.linkChanged(false));
}

TEST(DevicePageRules, LosingTheLinkDimsBothButReadyComesBackWithIt)
{
    DevicePageRules rules;
    AmpModelImage amp;
    amp.modelLength = 100;
    rules.setIrLoaded(true);
    rules.linkChanged(true);
    // A positive model length and a loaded IR make both ready while linked.
    EXPECT_TRUE(rules.ampReady(amp));
    EXPECT_TRUE(rules.irReady());
    rules.linkChanged(false);
    // The loss hides both but keeps the loaded flag and the model, so reconnecting restores
    // readiness without reloading.
    EXPECT_FALSE(rules.ampReady(amp));
    EXPECT_FALSE(rules.irReady());
    rules.linkChanged(true);
    EXPECT_TRUE(rules.ampReady(amp));
    EXPECT_TRUE(rules.irReady());
    // A failed IR load takes the impulse response's readiness, not the model's.
    rules.setIrLoaded(false);
    EXPECT_TRUE(rules.ampReady(amp));
    EXPECT_FALSE(rules.irReady());
}

} // namespace
