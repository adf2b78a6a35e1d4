#include "audio_file/guarded_run.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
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
    catch (const std::bad_alloc&)
    {
        // The pair's load catches its own, so what fails here is training.
        failure = "out of memory while training.";
    }
    catch (const std::exception& error)
    {
        // libtorch appends a backtrace after the first line.
        failure = error.what();
        // libtorch's allocator says so in its own words.
        if (failure.find("can't allocate memory") != std::string::npos ||
            failure.find("not enough memory") != std::string::npos)
        {
            failure = "out of memory while training: " + firstLine(failure);
        }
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
