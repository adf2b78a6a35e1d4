/*
 * Checks the training signals, both as files the build wrote and as regenerated in memory. It
 * tests file sizes, the 24-bit WAV headers and agreement with soxi, and that the WAV and raw float
 * copies of the amplifier signal match. It runs the generator twice to check that the bytes are
 * identical, and compares each file against pinned FNV-1a hashes. It also checks the content:
 * level steps, silence, spectral coverage and impulse level. The building blocks are tested on
 * their own as well: plucked notes, the timeline, file images and replacing writes.
 */
#include "signals/plucked_string.h"
#include "signals/portable_math.h"
#include "signals/signal_blocks.h"
#include "signals/signal_files.h"
#include "signals/training_signals.h"

#include <gtest/gtest.h>
#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using namespace halvex::signals;

constexpr double kPi = 3.14159265358979323846;

std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // An unopenable file yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads little-endian. The loop starts at the highest byte, so the first byte ends up lowest:
// bytes 0x10, 0x27 give 0x2710 = 10000.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
    {
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    }
    return v;
}

std::vector<float> decodeRawFloats(const std::vector<uint8_t>& bytes)
{
    // Trailing bytes that do not fill a whole float are ignored.
    std::vector<float> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const uint32_t bits = le(bytes, 4 * i, 4);
        // Copies the bit pattern into the float rather than converting the value.
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

std::vector<float> decodePcm24(const std::vector<uint8_t>& bytes)
{
    // Skips the fixed 44-byte header that these files carry.
    std::vector<float> out((bytes.size() - 44) / 3);
    for (size_t i = 0; i < out.size(); ++i)
    {
        int32_t v = static_cast<int32_t>(le(bytes, 44 + 3 * i, 3));
        // Sign-extends the 24-bit value: 0xFFFFFF becomes -1.
        if (v & 0x800000)
        {
            v -= 0x1000000;
        }
        // Divides by 2^23−1, so 0x7FFFFF maps to exactly 1.0.
        out[i] = static_cast<float>(v / 8388607.0);
    }
    return out;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes)
{
    // The standard 64-bit FNV-1a offset basis and prime.
    uint64_t h = 14695981039346656037ULL;
    for (uint8_t b : bytes)
    {
        h = (h ^ b) * 1099511628211ULL;
    }
    return h;
}

fs::path builtPath(const SignalFile& file)
{
    // The PCM WAV files are looked up in HALVEX_BIN_DIR and the raw float files in
    // HALVEX_TRAINING_SIGNALS_DIR.
    return fs::path(file.format == SignalFormat::WavPcm24 ? HALVEX_BIN_DIR
                                                          : HALVEX_TRAINING_SIGNALS_DIR) /
           file.name;
}

const SignalFile& fileNamed(const std::string& name)
{
    for (const SignalFile& file : signalFiles())
    {
        if (file.name == name)
        {
            return file;
        }
    }
    // An unknown name throws, so the test that asked for it errors instead of running with a wrong
    // file.
    throw std::logic_error("no signal file " + name);
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        // If the command cannot start, the empty string makes the following comparison fail.
        return out;
    }
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
    {
        out += buffer;
    }
    pclose(pipe);
    return out;
}

double toDb(double gain)
{
    // Clamped at 1e-12, so silence reads as -240 dB rather than minus infinity.
    return 20.0 * std::log10(std::max(gain, 1e-12));
}

std::vector<double> windowPeaks(const std::vector<float>& x, size_t window)
{
    std::vector<double> peaks;
    // A trailing partial window is dropped.
    for (size_t start = 0; start + window <= x.size(); start += window)
    {
        double peak = 0.0;
        for (size_t i = start; i < start + window; ++i)
        {
            peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
        }
        peaks.push_back(peak);
    }
    return peaks;
}

// Averaged power spectrum (Hann-windowed 4096-point frames), summed per band.
class BandEnergy
{
public:
    // The frames do not overlap, and their powers are summed per bin. Because the tests only
    // compare bands with each other, the number of frames does not matter.
    BandEnergy(const std::vector<float>& x, double rate) : rate(rate), power(kSize / 2 + 1, 0.0)
    {
        // kiss_fftr_alloc is given no buffer, so it allocates the state itself, and the state is
        // released with free.
        std::unique_ptr<kiss_fftr_state, decltype(&free)> cfg(
            kiss_fftr_alloc(kSize, 0, nullptr, nullptr), &free);
        std::vector<float> frame(kSize);
        std::vector<kiss_fft_cpx> bins(kSize / 2 + 1);
        // Only whole frames are used. A signal shorter than 4096 samples leaves every bin at zero.
        for (size_t start = 0; start + kSize <= x.size(); start += kSize)
        {
            for (int i = 0; i < kSize; ++i)
            {
                const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kSize);
                frame[i] = static_cast<float>(x[start + i] * hann);
            }
            kiss_fftr(cfg.get(), frame.data(), bins.data());
            for (int k = 0; k <= kSize / 2; ++k)
            {
                // |X|² for each bin.
                power[k] += static_cast<double>(bins[k].r) * bins[k].r +
                            static_cast<double>(bins[k].i) * bins[k].i;
            }
        }
    }

    // Energy in [lowHz, highHz), in dB.
    double db(double lowHz, double highHz) const
    {
        // The tiny starting value keeps an empty band at -300 dB instead of taking log10 of zero.
        double sum = 1e-30;
        for (int k = 0; k <= kSize / 2; ++k)
        {
            // Bin k sits at k·rate/4096 Hz. At 48 kHz the bins are about 11.7 Hz apart, so the
            // 30–60 Hz band takes bins 3, 4 and 5 (35.2, 46.9 and 58.6 Hz).
            const double hz = k * rate / kSize;
            if (hz >= lowHz && hz < highHz)
            {
                sum += power[k];
            }
        }
        // The factor is 10, not 20, because these are powers.
        return 10.0 * std::log10(sum);
    }

private:
    static constexpr int kSize = 4096;
    double rate;
    std::vector<double> power;
};

// Octave-wide bands from the low guitar range to the top of hearing.
const std::vector<std::pair<double, double>> kBands = {
    {30, 60}, {60, 120}, {250, 500}, {1000, 2000}, {4000, 8000}, {8000, 16000}, {16000, 19000}};

// ---------------------------------------------------------------------------
// The files the build wrote.

TEST(BuiltSignalFilesTest, LengthsAndFormats)
{
    EXPECT_EQ(fileNamed("train_signal_101.f32").length, 2474817);
    EXPECT_EQ(fileNamed("train_signal_102.f32").length, 4949634);
    EXPECT_EQ(fileNamed("ori-drux.wav").length, 2474817);
    // 4 bytes per float: 4 × 2474817 = 9899268.
    EXPECT_EQ(fs::file_size(builtPath(fileNamed("train_signal_101.f32"))), 9899268u);
    EXPECT_EQ(fs::file_size(builtPath(fileNamed("train_signal_102.f32"))), 19798536u);

    for (const SignalFile& file : signalFiles())
    {
        SCOPED_TRACE(file.name);
        const fs::path path = builtPath(file);
        ASSERT_TRUE(fs::exists(path)) << path;
        const std::vector<uint8_t> bytes = readFile(path);
        if (file.format == SignalFormat::RawFloatLe)
        {
            EXPECT_EQ(bytes.size(), 4 * static_cast<size_t>(file.length));
            continue;
        }
        // A 44-byte header plus 3 bytes per 24-bit sample.
        ASSERT_EQ(bytes.size(), 44 + 3 * static_cast<size_t>(file.length));
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        // The RIFF size excludes the 8 bytes of the RIFF tag and the size field itself.
        EXPECT_EQ(le(bytes, 4, 4), bytes.size() - 8);
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le(bytes, 16, 4), 16u);
        EXPECT_EQ(le(bytes, 20, 2), 1u); // PCM
        EXPECT_EQ(le(bytes, 22, 2), 1u); // mono
        EXPECT_EQ(le(bytes, 24, 4), 48000u);
        // Byte rate 48000 × 3, block align 3, 24 bits per sample.
        EXPECT_EQ(le(bytes, 28, 4), 144000u);
        EXPECT_EQ(le(bytes, 32, 2), 3u);
        EXPECT_EQ(le(bytes, 34, 2), 24u);
        EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
        EXPECT_EQ(le(bytes, 40, 4), 3 * static_cast<uint32_t>(file.length));

        // An independent reader agrees.
        const std::string quoted = "'" + path.string() + "'";
        // soxi prints the rate, channel count, bit depth and sample count on separate lines. With
        // &&, a failing call stops the rest, so the output no longer matches. The single quotes
        // keep paths with spaces intact.
        const std::string info = commandOutput("soxi -r " + quoted + " && soxi -c " + quoted +
                                               " && soxi -b " + quoted + " && soxi -s " + quoted);
        EXPECT_EQ(info, "48000\n1\n24\n" + std::to_string(file.length) + "\n");
    }
}

TEST(BuiltSignalFilesTest, EditorAmplifierSignalIsTheBuiltInOne)
{
    const auto wav = decodePcm24(readFile(builtPath(fileNamed("ori-drux.wav"))));
    const auto raw = decodeRawFloats(readFile(builtPath(fileNamed("train_signal_101.f32"))));
    ASSERT_EQ(wav.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
    {
        // The two copies may differ by at most one 24-bit quantisation step.
        ASSERT_NEAR(wav[i], raw[i], 1.0 / 8388607.0) << "sample " << i;
    }
}

// ---------------------------------------------------------------------------
// Same bytes on every run and every machine.

TEST(SignalDeterminismTest, TwoGeneratorRunsGiveTheBuildsBytes)
{
    // Including the process id keeps parallel test runs from sharing a folder.
    const fs::path root =
        fs::temp_directory_path() / ("signal_generator_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* run : {"a", "b"})
    {
        const fs::path dir = root / run;
        // The generator takes the WAV folder and then the raw folder. Its standard output is
        // discarded.
        const std::string command = std::string("'") + HALVEX_SIGNAL_GENERATOR + "' '" +
                                    (dir / "wav").string() + "' '" + (dir / "raw").string() +
                                    "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    for (const SignalFile& file : signalFiles())
    {
        const std::string sub = file.format == SignalFormat::WavPcm24 ? "wav" : "raw";
        const auto a = readFile(root / "a" / sub / file.name);
        const auto b = readFile(root / "b" / sub / file.name);
        // An empty result means the file was not written at all, so the equality checks below
        // would prove nothing.
        ASSERT_FALSE(a.empty()) << file.name;
        EXPECT_TRUE(a == b) << file.name << " differs between two runs";
        EXPECT_TRUE(a == readFile(builtPath(file))) << file.name << " differs from the build's";
    }
    // Nothing but the five files: no temporaries left behind.
    size_t count = 0;
    // Only run a is counted. Its number of regular files must equal the number of signal files.
    for (const auto& entry : fs::recursive_directory_iterator(root / "a"))
    {
        count += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(count, signalFiles().size());
    fs::remove_all(root);
}

TEST(SignalDeterminismTest, BytesArePinned)
{
    // The generator uses no library transcendental functions and no fused
    // arithmetic; these sums catch any drift between machines or compilers.
    const std::map<std::string, uint64_t> pinned = {
        {"ori-drux.wav", 0x1e5ed1d119f1d81aULL},
        {"ori.wav", 0x9f542d590acb2001ULL},
        {"ori-ir.wav", 0xa40a031b9f50d54fULL},
        {"train_signal_101.f32", 0xff3c24becbbcd237ULL},
        {"train_signal_102.f32", 0xa599a5cbe1ac1487ULL},
    };
    for (const SignalFile& file : signalFiles())
    {
        const uint64_t sum = fnv1a(readFile(builtPath(file)));
        // pinned.at throws if a signal file has no entry. On a mismatch, the message prints the
        // actual sum in the same literal form as the table.
        EXPECT_EQ(sum, pinned.at(file.name)) << file.name << ": 0x" << std::hex << sum << "ULL";
    }
}

// ---------------------------------------------------------------------------
// What the signals hold.

class AmplifierSignalTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(AmplifierSignalTest, CoversTheLevelRangeWithSilenceAround)
{
    const SignalFile& file = fileNamed(GetParam());
    // The signal is regenerated in memory rather than read from disk, so these checks test the
    // generator directly.
    const std::vector<float> x = makeSignal(file.kind, file.rate, file.length);
    ASSERT_EQ(static_cast<int64_t>(x.size()), file.length);

    double peak = 0.0;
    for (float v : x)
    {
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    EXPECT_LE(peak, 1.0);
    // The loudest sample must sit within 0.01 dB of kFullScaleDb.
    EXPECT_NEAR(toDb(peak), kFullScaleDb, 0.01);

    // Noise steps every 6 dB from -60 dB to full scale: a 50 ms window at each.
    const auto peaks = windowPeaks(x, static_cast<size_t>(0.05 * file.rate));
    // The targets are -60, -54, and so on up to -6 dB, ten in all. Each must match some window's
    // peak within 0.5 dB.
    for (double target = -60.0; target < 0.0; target += 6.0)
    {
        const bool found = std::any_of(peaks.begin(), peaks.end(),
                                       [&](double p) { return std::fabs(toDb(p) - target) < 0.5; });
        EXPECT_TRUE(found) << "no passage peaking at " << target << " dB";
    }
    // The dynamic range actually played spans more than 50 dB of window peaks.
    std::vector<double> sounding;
    for (double p : peaks)
    {
        // Silent windows are left out, since at -240 dB they would set the minimum by themselves.
        if (p > 0.0)
        {
            sounding.push_back(toDb(p));
        }
    }
    ASSERT_FALSE(sounding.empty());
    const auto [low, high] = std::minmax_element(sounding.begin(), sounding.end());
    EXPECT_GT(*high - *low, 50.0);

    // Silence: at the start, at the end, and between passages.
    const auto firstSound = std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; });
    const auto lastSound = std::find_if(x.rbegin(), x.rend(), [](float v) { return v != 0.0f; });
    // At least 0.45 s of leading zeros and 0.5 s of trailing zeros. The reverse iterator distance
    // counts the trailing zeros.
    EXPECT_GE(firstSound - x.begin(), static_cast<long>(0.45 * file.rate));
    EXPECT_GE(lastSound - x.rbegin(), static_cast<long>(0.5 * file.rate));
    // Silence between passages means at least 20 windows that are exactly zero, a second in total.
    EXPECT_GE(std::count(peaks.begin(), peaks.end(), 0.0), 20);
}

TEST_P(AmplifierSignalTest, CoversTheSpectrum)
{
    const SignalFile& file = fileNamed(GetParam());
    const BandEnergy energy(makeSignal(file.kind, file.rate, file.length), file.rate);
    double loudest = -1e9;
    for (const auto& band : kBands)
    {
        loudest = std::max(loudest, energy.db(band.first, band.second));
    }
    for (const auto& band : kBands)
    {
        // Each band must come within 30 dB of the strongest one.
        EXPECT_GT(energy.db(band.first, band.second), loudest - 30.0)
            << band.first << "-" << band.second << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, AmplifierSignalTest,
                         ::testing::Values("train_signal_101.f32", "train_signal_102.f32",
                                           "ori.wav"),
                         [](const auto& info)
                         {
                             // Characters other than letters and digits become underscores, so
                             // "train_signal_101.f32" becomes "train_signal_101_f32".
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                                 '_');
                             return name;
                         });

TEST(AmplifierSignalTest, LengthIsAboutTheBuiltInOneAndTheSameAtBothRates)
{
    const SignalFile& at48 = fileNamed("train_signal_101.f32");
    const SignalFile& at96 = fileNamed("train_signal_102.f32");
    EXPECT_EQ(at96.length, 2 * at48.length);
    EXPECT_EQ(at96.rate, 2 * at48.rate);
    // The 96 kHz signal is the same programme: the sound starts and ends at the same times.
    const auto a = makeSignal(at48.kind, at48.rate, at48.length);
    const auto b = makeSignal(at96.kind, at96.rate, at96.length);
    const auto start = [](const std::vector<float>& x)
    { return std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; }) - x.begin(); };
    // The first nonzero sample at 96 kHz must fall within 4 samples of twice its index at 48 kHz.
    EXPECT_NEAR(2.0 * start(a), static_cast<double>(start(b)), 4.0);
}

TEST(ImpulseResponseSignalTest, BroadbandAtAModerateLevel)
{
    const SignalFile& file = fileNamed("ori-ir.wav");
    const std::vector<float> x = makeSignal(file.kind, file.rate, file.length);
    double peak = 0.0;
    double energy = 0.0;
    size_t sounding = 0;
    for (float v : x)
    {
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
        energy += static_cast<double>(v) * v;
        sounding += v != 0.0f ? 1 : 0;
    }
    EXPECT_NEAR(toDb(peak), kImpulseResponseLevelDb, 0.01);
    // The RMS is taken over nonzero samples only, so the gaps do not pull the level down.
    const double rmsDb = toDb(std::sqrt(energy / static_cast<double>(sounding)));
    EXPECT_GT(rmsDb, -22.0);
    EXPECT_LT(rmsDb, -14.0);
    // More than three quarters of the samples must be nonzero.
    EXPECT_GT(static_cast<double>(sounding), 0.75 * x.size());

    const BandEnergy bands(x, file.rate);
    double loudest = -1e9;
    for (const auto& band : kBands)
    {
        loudest = std::max(loudest, bands.db(band.first, band.second));
    }
    for (const auto& band : kBands)
    {
        // A 25 dB spread is allowed here, tighter than the 30 dB for the amplifier signals.
        EXPECT_GT(bands.db(band.first, band.second), loudest - 25.0)
            << band.first << "-" << band.second << " Hz";
    }
}

// ---------------------------------------------------------------------------
// The building blocks.

TEST(PluckedStringTest, SoundsAtItsPitchAndDecays)
{
    struct Case
    {
        double rate;
        int midiNote;
    };
    for (const Case c :
         {Case{48000, 40}, Case{48000, 64}, Case{48000, 88}, Case{96000, 35}, Case{96000, 76}})
    {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + " note " + std::to_string(c.midiNote));
        // A fresh source with the same seed for each case, so every note starts from the same
        // random state.
        RandomSource rng(7);
        const double hz = midiNoteHz(c.midiNote);
        Pluck pluck;
        pluck.decaySeconds = 0.5;
        const auto note = pluckedNote(c.rate, hz, 1.0, pluck, rng);
        // The note is exactly one second long: rate samples.
        ASSERT_EQ(note.size(), static_cast<size_t>(c.rate));

        double peak = 0.0;
        for (double v : note)
        {
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_DOUBLE_EQ(peak, 1.0);
        EXPECT_EQ(note.back(), 0.0); // damped at the end

        // Pitch: the lag of the strongest autocorrelation around one period.
        const size_t period = static_cast<size_t>(c.rate / hz);
        const size_t span = static_cast<size_t>(0.2 * c.rate);
        double bestLag = 0.0;
        double best = -1e9;
        for (size_t lag = period * 9 / 10; lag <= period * 11 / 10; ++lag)
        {
            double sum = 0.0;
            for (size_t i = 0; i < span; ++i)
            {
                // i + lag stays below the 0.2 s span plus 1.1 periods, well within the one-second
                // note.
                sum += note[i] * note[i + lag];
            }
            if (sum > best)
            {
                best = sum;
                bestLag = static_cast<double>(lag);
            }
        }
        // Within 1 % plus the half-sample resolution of the lag.
        EXPECT_NEAR(c.rate / bestLag, hz, hz * 0.01 + 0.5 * c.rate / (bestLag * bestLag));

        // 60 dB in 0.5 s: the second half-second is far quieter than the first tenth.
        const auto rms = [&](size_t from, size_t to)
        {
            double e = 0.0;
            for (size_t i = from; i < to; ++i)
            {
                e += note[i] * note[i];
            }
            return std::sqrt(e / static_cast<double>(to - from));
        };
        const size_t tenth = static_cast<size_t>(0.1 * c.rate);
        // 0.5–0.9 s must be at least 30 dB below the first 0.1 s.
        EXPECT_LT(toDb(rms(5 * tenth, 9 * tenth)), toDb(rms(0, tenth)) - 30.0);
    }
}

TEST(SignalTimelineTest, PadsToItsLengthAndRefusesOverflow)
{
    SignalTimeline timeline(1000.0, 100);
    // At 1000 Hz, 0.01 s is 10 samples, so the 50 values fill positions 10 to 59.
    timeline.appendSilence(0.01);
    timeline.append(std::vector<double>(50, 0.5));
    EXPECT_EQ(timeline.position(), 60);
    const auto out = timeline.finish();
    ASSERT_EQ(out.size(), 100u);
    EXPECT_EQ(out[9], 0.0f);
    EXPECT_EQ(out[10], 0.5f);
    EXPECT_EQ(out[59], 0.5f);
    EXPECT_EQ(out[60], 0.0f);
    // The 100-sample length still bounds appends after finish: 60 + 41 exceeds it, while 60 + 40
    // fills it exactly.
    EXPECT_THROW(timeline.append(std::vector<double>(41, 0.1)), std::length_error);
    EXPECT_NO_THROW(timeline.append(std::vector<double>(40, 0.1)));
    // The amplifier signal does not fit in one second at 48 kHz.
    EXPECT_THROW(makeSignal(SignalKind::Amplifier, 48000.0, 48000), std::length_error);
}

TEST(SignalFileImageTest, Pcm24RoundsAndLimits)
{
    const std::vector<float> samples = {0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 0.5f, -0.25f};
    const auto image = wavPcm24Image(samples, 48000);
    // A 44-byte header and three bytes per sample. The samples include the out-of-range values
    // ±1.5, which are compared against the listed body.
    ASSERT_EQ(image.size(), 44u + 3 * samples.size());
    const std::vector<uint8_t> body(image.begin() + 44, image.end());
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x01,
                                           0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00,
                                           0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0xE0};
    EXPECT_EQ(body, expected);
    const auto raw = rawFloatImage({1.0f, -2.0f});
    EXPECT_EQ(raw, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
}

TEST(SignalFileImageTest, ReplacingWriteKeepsNoTemporaryAndReportsFailure)
{
    const fs::path dir =
        fs::temp_directory_path() / ("signal_files_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path path = dir / "nested" / "s.f32";
    // The folder was removed just before, so this first write also has to create the nested
    // directories.
    writeFileReplacing(path.string(), {1, 2, 3});
    writeFileReplacing(path.string(), {4, 5});
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{4, 5}));
    // Exactly one entry in the folder after two writes: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()),
              1);
    // A folder where the file should be cannot be replaced.
    fs::create_directories(dir / "blocked.wav");
    EXPECT_THROW(writeFileReplacing((dir / "blocked.wav").string(), {1}), std::runtime_error);
    // After the failed write, the directory is still in place and no .tmp file sits beside it.
    EXPECT_TRUE(fs::is_directory(dir / "blocked.wav"));
    EXPECT_FALSE(fs::exists(dir / "blocked.wav.tmp"));
    fs::remove_all(dir);
}

} // namespace
