// Arbitrary bytes as a WAV or AIFF image: the decoder must refuse or decode
// them without reading outside the buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_file/wav_aiff_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    halvex::WavAiffFile file;
    if (file.decodeFileBytes(bytes))
    {
        for (const auto& channel : file.samples)
        {
            if (channel.size() != file.samples[0].size())
            {
                __builtin_trap();
            }
        }
    }
    return 0;
}
