// The trainers' last line of defence: whatever escapes their work becomes one
// console line and -1.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "tests/support/test_support.h"
#include "audio_file/guarded_run.h"

// Each case gives the work, the value runGuarded must pass back, and the exact stdout text
// expected. Returned values pass through with no output; every thrown thing yields -1 and one line
// framed by newlines.
TEST(GuardedRun, PassesResultsAndTurnsEscapesIntoOneLine)
{
    struct Case
    {
        const char* what;
        std::function<int()> work;
        int result;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"finished", [] { return 0; }, 0, ""},
        {"refused", [] { return -1; }, -1, ""},
        {"backtrace after the message",
         []() -> int { throw std::runtime_error("value cannot be converted\nframe #0: ..."); }, -1,
         "\nerror: value cannot be converted\n"},
        {"allocation", []() -> int { throw std::bad_alloc(); }, -1,
         "\nerror: out of memory while training.\n"},
        {"libtorch's allocator",
         []() -> int
         {
             // Expected as out of memory even though it is thrown as a runtime_error: the message
             // up to its first newline follows the colon, and the frame lines after it are not
             // printed.
             throw std::runtime_error("DefaultCPUAllocator: can't allocate memory: you tried to "
                                      "allocate 4096 bytes. Error code 12 (Cannot allocate "
                                      "memory)\nframe #0: ...");
         },
         -1,
         "\nerror: out of memory while training: DefaultCPUAllocator: can't allocate memory: you "
         "tried to allocate 4096 bytes. Error code 12 (Cannot allocate memory)\n"},
        {"not an exception", []() -> int { throw 42; }, -1, "\nerror: unknown failure\n"},
    };
    for (const Case& c : cases)
    {
        // Made inside the loop so each case's output is compared on its own.
        StdoutCapture capture;
        EXPECT_EQ(halvex::runGuarded(c.work), c.result) << c.what;
        EXPECT_EQ(capture.text(), c.output) << c.what;
    }
}
