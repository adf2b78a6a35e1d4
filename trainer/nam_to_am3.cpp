#include "trainer/nam_to_am3.h"

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nam/dsp.h"
#include "nam/model_loader.h"
#include "audio_file/atomic_file.h"
#include "audio_file/string_split.h"
#include "trainer/builtin_signals.h"

namespace drux
{

namespace
{

constexpr int kRenderBlock = 64;
constexpr int kPairHeaderBytes = 46;

void putLittle(std::vector<char>& out, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
    {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// The 46-byte header of a stereo 32-bit float WAV with frames frames.
std::vector<char> pairHeader(uint32_t frames, uint32_t rate)
{
    std::vector<char> h;
    auto tag = [&h](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    putLittle(h, 8 * frames + 38, 4);
    tag("WAVE");
    tag("fmt ");
    putLittle(h, 18, 4);
    putLittle(h, 3, 2);
    putLittle(h, 2, 2);
    putLittle(h, rate, 4);
    putLittle(h, rate * 8, 4);
    putLittle(h, 8, 2);
    putLittle(h, 32, 2);
    putLittle(h, 0, 2);
    tag("data");
    putLittle(h, 8 * frames, 4);
    return h;
}

// Renders the signal through the model in blocks of 64 and writes the pair
// (header first, as the frame count is known in advance), printing progress.
// Throws std::runtime_error when the model renders NaN or infinity.
void renderPair(nam::DSP& model, const BuiltinSignal& signal, int rate, std::ostream& out)
{
    const int64_t total = static_cast<int64_t>(signal.size / sizeof(float));
    const int64_t blocks = total / kRenderBlock;
    const auto header = pairHeader(static_cast<uint32_t>(blocks * kRenderBlock),
                                   static_cast<uint32_t>(rate));
    out.write(header.data(), static_cast<std::streamsize>(header.size()));

    std::cout << "preprocess - ";
    std::array<float, kRenderBlock> input{};
    std::array<float, kRenderBlock> output{};
    std::array<float, 2 * kRenderBlock> frames{};
    int64_t counter = 0;
    int step = 0;
    for (int64_t block = 0; block < blocks; ++block)
    {
        std::memcpy(input.data(), signal.bytes + block * kRenderBlock * sizeof(float),
                    sizeof input);
        model.processSamples(input.data(), output.data(), kRenderBlock);
        for (int i = 0; i < kRenderBlock; ++i)
        {
            if (!std::isfinite(output[i]))
            {
                throw std::runtime_error("the model renders samples that are not finite numbers");
            }
            frames[2 * i] = input[i];
            frames[2 * i + 1] = output[i];
        }
        out.write(reinterpret_cast<const char*>(frames.data()), sizeof frames);

        counter += kRenderBlock;
        if (counter * 100 >= total)
        {
            ++step;
            counter = 0;
            std::cout << "\r" << std::flush << "preprocess -  " << step << "%" << std::flush;
        }
    }
    std::cout << "\r" << std::flush << "preprocess - 100%" << std::endl;
}

} // namespace

int preprocessNamToAm3(const halvex::RunFiles& files, bool* rendered)
{
    if (rendered != nullptr)
    {
        *rendered = false;
    }
    const std::string& modelPath = files.sourceModel;
    if (!std::filesystem::exists(modelPath))
    {
        std::cout << modelPath << " do not exsit!" << std::endl;
        return -1;
    }

    std::unique_ptr<nam::DSP> model;
    try
    {
        // The fast tanh spares the library tangent over the long training signal.
        model = nam::loadNamModel(modelPath, /*fastTanh=*/true);
        model->setHostFormat(model->expectedSampleRate, kRenderBlock);
        std::array<float, kRenderBlock> silence{};
        std::array<float, kRenderBlock> discarded{};
        model->processSamples(silence.data(), discarded.data(), kRenderBlock);
    }
    catch (const std::exception& refused)
    {
        // The first line says what was refused; a line after it, why.
        std::string shown;
        for (const std::string& line : halvex::splitString(refused.what(), "\n"))
        {
            shown += line.empty() ? "" : (shown.empty() ? "" : "\n") + line;
        }
        std::cout << modelPath << " cannot be used: " << shown << std::endl;
        return -1;
    }

    int rate = static_cast<int>(model->expectedSampleRate);
    if (rate == -1)
    {
        std::cout << "Samplerate area no config" << std::endl;
        rate = 48000;
    }

    const auto signal = findTrainingSignal(rate == 96000 ? kSignal96k : kSignalDefault);
    if (!signal)
    {
        std::cerr << "Fail to load resource!\n";
        return -1;
    }

    const std::string& pairPath = files.pair;
    if (std::filesystem::exists(pairPath))
    {
        std::cout << pairPath << " already exsit!" << std::endl;
        return 0;
    }

    // The pair appears under its name only once complete, so an interrupted
    // or refused rendering never leaves a pair that later runs would take as
    // finished.
    bool written = false;
    std::string reason;
    try
    {
        written = halvex::writeFileAtomically(
            pairPath, [&](std::ostream& out) { renderPair(*model, *signal, rate, out); }, &reason);
    }
    catch (const std::exception& refused)
    {
        // Ends the progress line first.
        std::cout << std::endl
                  << modelPath << " cannot be used: " << halvex::firstLine(refused.what()) << std::endl;
        return -1;
    }
    if (!written)
    {
        std::cout << "error: cannot write " << pairPath << ": " << reason << std::endl;
        std::cerr << "Fail to gen training file!\n";
        return -1;
    }
    std::cout << "preprocess finished...\n" << std::flush;
    if (rendered != nullptr)
    {
        *rendered = true;
    }
    return 0;
}

} // namespace drux
