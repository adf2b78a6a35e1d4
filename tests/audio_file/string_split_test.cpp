/*
 * Checks splitString, which keeps empty pieces wherever delimiters stand at either end or side by
 * side, and the path helpers that take a path's last component and append the platform separator.
 */
#include <gtest/gtest.h>

#include "audio_file/path_helpers.h"
#include "audio_file/string_split.h"

using halvex::splitString;

TEST(SplitString, KeepsEmptyPieces)
{
    struct Case
    {
        std::string text;
        std::string delimiter;
        std::vector<std::string> pieces;
    };
    // A trailing delimiter yields a final empty piece, so "a?b?" gives three pieces, and an empty
    // text still gives one.
    const std::vector<Case> cases = {
        {"a?b?", "?", {"a", "b", ""}},
        {"", "?", {""}},
        {"?", "?", {"", ""}},
        {"D:\\caps\\Amp1", "\\", {"D:", "caps", "Amp1"}},
        {"dir?256?5000?0?0.001?0", "?", {"dir", "256", "5000", "0", "0.001", "0"}},
        {"no delimiter", "?", {"no delimiter"}},
        {"a::b", "::", {"a", "b"}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(splitString(c.text, c.delimiter), c.pieces) << c.text;
    }
}

TEST(PathHelpers, LastComponentAndJoining)
{
    const std::string sep = halvex::pathSeparator();
    EXPECT_EQ(halvex::lastPathComponent("caps" + sep + "Amp1"), "Amp1");
    EXPECT_EQ(halvex::lastPathComponent("Amp1"), "Amp1");
    EXPECT_EQ(halvex::lastPathComponent("caps" + sep), "");
    EXPECT_EQ(halvex::appendPathSeparator("caps"), "caps" + sep);
}
