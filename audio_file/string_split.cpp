/*
 * Splits text at a delimiter, keeping empty pieces, and takes a string's first line from that
 * split.
 */
#include "audio_file/string_split.h"

namespace halvex
{

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;)
    {
        // An empty delimiter is treated as never found, so the whole text comes back as one piece
        // instead of looping forever.
        const auto found = delimiter.empty() ? std::string::npos : text.find(delimiter, start);
        if (found == std::string::npos)
        {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
}

std::string firstLine(const std::string& text)
{
    // Text with no line feed comes back whole.
    return splitString(text, "\n").front();
}

} // namespace halvex
