/*
 * Gives the platform's path separator, held in one static string, and uses it to append a
 * separator or to take a path's last component.
 */
#include "audio_file/path_helpers.h"

#include "audio_file/string_split.h"

namespace halvex
{

const std::string& pathSeparator()
{
#ifdef _WIN32
    static const std::string separator = "\\";
#else
    static const std::string separator = "/";
#endif
    return separator;
}

std::string appendPathSeparator(const std::string& path)
{
    return path + pathSeparator();
}

std::string lastPathComponent(const std::string& path)
{
    // splitString always returns a piece, so back() has one.
    return splitString(path, pathSeparator()).back();
}

} // namespace halvex
