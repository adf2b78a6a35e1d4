#include "audio_file/guarded_run.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "audio_file/string_split.h"

namespace halvex
{

int runGuarded(const std::function<int()>& work)
{
    std::string failure;
    try
    {
        return work();
    }
    catch (const std::exception& error)
    {
        // libtorch appends a backtrace after the first line.
        failure = error.what();
    }
    catch (...)
    {
        failure = "unknown failure";
    }
    // A progress line may be waiting for its end.
    std::cout << std::endl << "error: " << firstLine(failure) << std::endl;
    return -1;
}

void printLinesAsTheyCome()
{
    // std::cout writes through stdout's buffer (it is synchronised with stdio).
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

} // namespace halvex
