#pragma once

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "audio_file/atomic_file.h"

// While alive, the saves of the files given to failAfter fail as on a full
// disk (at the rename, with ENOSPC, so the file stays as it was) once each
// has been saved the given number of times; other saves go through. A run
// in the test's own process thus fails a later save but not the first.
class FailingSaves
{
public:
    FailingSaves() : saved(halvex::saveSystemCalls())
    {
        successesLeft().clear();
        halvex::saveSystemCalls().rename = &rename;
    }
    ~FailingSaves()
    {
        halvex::saveSystemCalls() = saved;
    }
    FailingSaves(const FailingSaves&) = delete;
    FailingSaves& operator=(const FailingSaves&) = delete;

    void failAfter(const std::string& path, int successes)
    {
        successesLeft()[path] = successes;
    }

private:
    static std::map<std::string, int>& successesLeft()
    {
        static std::map<std::string, int> left;
        return left;
    }
    static int rename(const char* from, const char* to)
    {
        const auto file = successesLeft().find(to);
        if (file != successesLeft().end() && file->second-- <= 0)
        {
            errno = ENOSPC;
            return -1;
        }
        return std::rename(from, to);
    }

    halvex::SaveSystemCalls saved;
};
