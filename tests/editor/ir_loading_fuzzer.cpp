// Arbitrary bytes as an impulse-response file chosen with the IR "Import":
// whatever the header claims, the import reads nothing out of bounds and
// writes exactly the destination.
#include "editor/ir_loading.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One file per process, rewritten for every input and removed at exit.
    static const juce::File file = []
    {
        static char path[] = "/tmp/ir_loading_fuzzer_XXXXXX";
        const int fd = mkstemp(path);
        close(fd);
        std::atexit([] { unlink(path); });
        return juce::File(path);
    }();
    if (!file.replaceWithData(data, size))
    {
        return 0;
    }
    // The first byte picks the length the page asks for: 1,024 or 2,048.
    const std::int32_t length = size > 0 && (data[0] & 1) ? 2048 : 1024;
    std::vector<std::uint8_t> destination(static_cast<std::size_t>(length) * 3);
    halvex::loadIrAs24Bit(file, destination.data(), length, 44100.0);
    return 0;
}
