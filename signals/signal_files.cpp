/*
 * Serializes float samples into either a mono 24-bit PCM WAV image or a headerless little-endian
 * float image, then puts those bytes on disk. The byte images are built in memory by the small
 * little-endian and four-character tag helpers, and writeFileReplacing stages them in a ".tmp"
 * sibling before renaming it over the target.
 */
#include "signals/signal_files.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace halvex::signals
{

namespace
{

// Emits the low `bytes` bytes of value, least significant first, whatever the host byte order.
void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
    {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void putText(std::vector<uint8_t>& out, const char* text)
{
    // Copies exactly four characters with no terminator, as RIFF chunk tags need.
    out.insert(out.end(), text, text + 4);
}

int32_t toPcm24(float x)
{
    // Rounds half up, so 1.0 gives 8388607.5, floored to 8388607, the top code.
    const double scaled = std::floor(static_cast<double>(x) * 8388607.0 + 0.5);
    // The negated test also catches NaN, which fails both comparisons and becomes 0.
    if (!(scaled < 8388607.0))
    {
        return scaled > 0.0 ? 8388607 : 0;
    }
    return scaled < -8388608.0 ? -8388608 : static_cast<int32_t>(scaled);
}

} // namespace

std::vector<uint8_t> wavPcm24Image(const std::vector<float>& samples, uint32_t rate)
{
    const uint32_t dataBytes = 3u * static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> image;
    image.reserve(44 + static_cast<size_t>(dataBytes));
    putText(image, "RIFF");
    // The RIFF size counts everything after its own eight bytes: 36 header bytes plus the data.
    putLe(image, 36 + dataBytes, 4);
    putText(image, "WAVE");
    putText(image, "fmt ");
    putLe(image, 16, 4);
    putLe(image, 1, 2); // PCM
    putLe(image, 1, 2); // mono
    putLe(image, rate, 4);
    // Byte rate and block align follow from three bytes per mono frame.
    putLe(image, rate * 3, 4);
    putLe(image, 3, 2);
    putLe(image, 24, 2);
    putText(image, "data");
    putLe(image, dataBytes, 4);
    for (float x : samples)
    {
        // A negative value cast to uint32 keeps two's complement, so its low three bytes are the
        // 24-bit code.
        putLe(image, static_cast<uint32_t>(toPcm24(x)), 3);
    }
    return image;
}

std::vector<uint8_t> rawFloatImage(const std::vector<float>& samples)
{
    std::vector<uint8_t> image;
    image.reserve(samples.size() * 4);
    for (float x : samples)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        putLe(image, bits, 4);
    }
    return image;
}

void writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    std::error_code error;
    if (target.has_parent_path())
    {
        fs::create_directories(target.parent_path(), error);
        if (error)
        {
            throw std::runtime_error("cannot create the folder of " + path + ": " +
                                     error.message());
        }
    }
    // The temporary sits beside the target so the rename stays within one folder.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
        {
            fs::remove(temp, error);
            throw std::runtime_error("cannot write " + temp);
        }
    }
    // On failure the temporary is removed, so only the old file or the whole new one remains.
    fs::rename(temp, target, error);
    if (error)
    {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::runtime_error("cannot replace " + path + ": " + error.message());
    }
}

} // namespace halvex::signals
