/*
 * Encodes, decodes and checks the 60-byte header in front of an amplifier model, and builds fresh
 * headers. Encoding and decoding map fields to fixed offsets: tag at 0 to 1, version at 2, the
 * zero byte at 3, name at 4 to 17, six single bytes at 18 to 23, then three 12-byte bands from 24.
 * Floats go through putFloatLe and getFloatLe, so the bytes are little-endian whatever the host
 * order. ampHeaderProblem checks a decoded header field by field and returns the first failing
 * clause, quoting bytes through quoted and numbers through shortNumber. freshAmpParameters takes
 * the defaults for the mode's version digit and stamps the run's name.
 */
#include "common/model_file.h"

#include "common/train_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace halvex
{

namespace
{

// A band is 12 bytes: frequency at +0, lowest gain at +4, highest at +8, so the three bands fill
// bytes 24 to 59 exactly.
void putBand(std::uint8_t* out, const EqualiserBand& band)
{
    putFloatLe(out, band.frequencyHz);
    putFloatLe(out + 4, band.minDb);
    putFloatLe(out + 8, band.maxDb);
}

EqualiserBand getBand(const std::uint8_t* in)
{
    return {getFloatLe(in), getFloatLe(in + 4), getFloatLe(in + 8)};
}

// Header bytes as text: printable ASCII as it is, anything else as \xNN.
std::string quoted(const std::uint8_t* bytes, std::size_t count)
{
    std::string text = "\"";
    for (std::size_t i = 0; i < count; ++i)
    {
        // The quote mark and backslash are escaped as well, so the quoted text cannot be misread;
        // bytes 'A', 'M', 0x01, 0 print as "AM\x01\x00".
        if (bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '"' && bytes[i] != '\\')
        {
            text += static_cast<char>(bytes[i]);
        }
        else
        {
            // Five bytes hold the four characters of "\xNN" and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
            text += escaped;
        }
    }
    return text + "\"";
}

// A NaN fails every comparison, so "within" is asked, never "outside".
bool within(float value, float low, float high)
{
    return value >= low && value <= high;
}

std::string bandProblem(const EqualiserBand& band, const char* name)
{
    const std::string field = std::string("its header's ") + name;
    // Frequency is tested first, so a band wrong in both frequency and gain reports only the
    // frequency.
    if (!within(band.frequencyHz, kBandFrequencyMinHz, kBandFrequencyMaxHz))
    {
        return field + " frequency is " + shortNumber(band.frequencyHz) + " Hz, outside " +
               shortNumber(kBandFrequencyMinHz) + " to " + shortNumber(kBandFrequencyMaxHz) + " Hz";
    }
    // minDb must lie within -24 to 24, and maxDb between minDb and 24, so a reversed range fails
    // too: min 6 with max -6 fails because -6 is not within 6 to 24.
    if (!within(band.minDb, -kBandGainMaxDb, kBandGainMaxDb) ||
        !within(band.maxDb, band.minDb, kBandGainMaxDb))
    {
        return field + " gain range is " + shortNumber(band.minDb) + " to " +
               shortNumber(band.maxDb) + " dB, not a range within " + shortNumber(-kBandGainMaxDb) +
               " to " + shortNumber(kBandGainMaxDb) + " dB";
    }
    return "";
}

} // namespace

std::string ampHeaderProblem(const AmpParameterBlock& header, std::uint8_t versionDigit)
{
    // Tag, version and zero byte are compared as one 4-byte sequence, so the message shows all
    // four as found and as expected.
    const std::uint8_t begins[] = {header.tag[0], header.tag[1], header.version, header.zero};
    const std::uint8_t expected[] = {'A', 'M', versionDigit, 0};
    if (!std::equal(begins, begins + 4, expected))
    {
        return "its header begins " + quoted(begins, 4) + ", not the " + quoted(expected, 4) +
               " of an AM" + static_cast<char>(versionDigit) + " model";
    }
    // mix is an unsigned byte, so only the upper bound can fail.
    if (header.mix > kMixMax)
    {
        return "its header's mix is " + std::to_string(header.mix) + ", outside 0 to " +
               std::to_string(kMixMax);
    }
    // The level is a byte, and the editor's knob takes every byte value.
    if (header.gainMax > kGainMax || header.gainMin > header.gainMax)
    {
        // Also reached when the lowest gain exceeds the highest, such as 70 to 60. gainMin needs
        // no bound of its own, because it cannot pass gainMax, which is at most 100.
        return "its header's gain range is " + std::to_string(header.gainMin) + " to " +
               std::to_string(header.gainMax) + ", not a range within 0 to " +
               std::to_string(kGainMax);
    }
    if (header.reserved[0] != 0 || header.reserved[1] != 0)
    {
        return "its header's reserved bytes are " + std::to_string(header.reserved[0]) + " and " +
               std::to_string(header.reserved[1]) + ", not zero";
    }
    // Checks bass, middle and treble in that order; the first band with a problem ends the check.
    const std::pair<const EqualiserBand*, const char*> bands[] = {
        {&header.bass, "bass"}, {&header.middle, "middle"}, {&header.treble, "treble"}};
    for (const auto& [band, name] : bands)
    {
        const std::string problem = bandProblem(*band, name);
        if (!problem.empty())
        {
            return problem;
        }
    }
    return "";
}

std::string shortNumber(float value)
{
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: 20000 prints as "20000" and 1e-5
    // as "1e-05". 32 bytes hold any such float.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

void putFloatLe(std::uint8_t* out, float value)
{
    std::uint32_t bits = 0;
    // memcpy takes the float's bits without aliasing trouble; the shifts then put the least
    // significant byte at out[0] on any host.
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i)
    {
        out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

float getFloatLe(const std::uint8_t* in)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
    {
        // Reassembles the bits least significant byte first, the inverse of putFloatLe, so putting
        // and then getting returns the same bits.
        bits |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::array<std::uint8_t, kAmpParameterBlockSize>
encodeAmpParameterBlock(const AmpParameterBlock& block)
{
    // Zero-initialised, though bytes 0 to 59 are all written below.
    std::array<std::uint8_t, kAmpParameterBlockSize> bytes{};
    bytes[0] = block.tag[0];
    bytes[1] = block.tag[1];
    bytes[2] = block.version;
    bytes[3] = block.zero;
    // The 14 name bytes fill offsets 4 to 17.
    std::copy(block.name.begin(), block.name.end(), bytes.begin() + 4);
    bytes[18] = block.mix;
    bytes[19] = block.level;
    bytes[20] = block.gainMax;
    bytes[21] = block.gainMin;
    bytes[22] = block.reserved[0];
    bytes[23] = block.reserved[1];
    putBand(bytes.data() + 24, block.bass);
    putBand(bytes.data() + 36, block.middle);
    putBand(bytes.data() + 48, block.treble);
    return bytes;
}

AmpParameterBlock
decodeAmpParameterBlock(const std::array<std::uint8_t, kAmpParameterBlockSize>& bytes)
{
    AmpParameterBlock block;
    block.tag = {bytes[0], bytes[1]};
    block.version = bytes[2];
    block.zero = bytes[3];
    std::copy(bytes.begin() + 4, bytes.begin() + 18, block.name.begin());
    block.mix = bytes[18];
    block.level = bytes[19];
    block.gainMax = bytes[20];
    block.gainMin = bytes[21];
    block.reserved = {bytes[22], bytes[23]};
    block.bass = getBand(bytes.data() + 24);
    block.middle = getBand(bytes.data() + 36);
    block.treble = getBand(bytes.data() + 48);
    return block;
}

void stampModelName(std::array<std::uint8_t, 14>& field, const std::string& name)
{
    // Clears all 14 bytes first, so a shorter name leaves no tail of an earlier one. At most 13
    // bytes are copied, so the last byte stays zero: a 20-character name keeps its first 13.
    field.fill(0);
    const std::size_t count = std::min(name.size(), kModelNameBytes);
    std::copy_n(name.begin(), count, field.begin());
}

void stampModelName(AmpParameterBlock& block, const std::string& trainName)
{
    stampModelName(block.name, trainName);
}

AmpParameterBlock defaultAmpParameters(std::uint8_t versionDigit)
{
    // The zero byte, name and reserved bytes keep the struct's zero defaults. Every value set here
    // lies within what ampHeaderProblem allows, so these defaults pass it for the same digit.
    AmpParameterBlock block;
    block.tag = {'A', 'M'};
    block.version = versionDigit;
    block.mix = 100;
    block.level = 100;
    block.gainMax = 60;
    block.gainMin = 30;
    block.bass = {100.0f, -6.0f, 6.0f};
    block.middle = {2000.0f, -6.0f, 6.0f};
    block.treble = {4000.0f, -6.0f, 6.0f};
    return block;
}

AmpParameterBlock freshAmpParameters(TrainMode mode, const std::string& trainName)
{
    AmpParameterBlock block = defaultAmpParameters(modeFacts(mode).versionDigit);
    stampModelName(block, trainName);
    return block;
}

} // namespace halvex
