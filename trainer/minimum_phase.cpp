/*
 * Converts a trained FIR into its minimum-phase version and saves it as a 24-bit mono WAV.
 * makeMinimumPhase takes the 4096-point real FFT and mirrors the log magnitude into an even
 * periodic sequence. It gets that sequence's Hilbert transform by streaming four periods through a
 * PartitionedConvolver loaded with HilbertKernel4096. The transform becomes the phase of a
 * spectrum that keeps the original magnitudes, and the inverse FFT turns it back into samples.
 * writeMinimumPhaseImpulse runs this on reversed, zero-padded taps inside an atomic file write.
 */
#include "trainer/minimum_phase.h"

#include "audio_file/atomic_file.h"
#include "audio_file/sample_packing.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>

namespace drux
{

namespace
{

// 2048 is the kernel's centre and also the index of the Nyquist bin of the 4096-point real FFT.
constexpr int kHalf = kMinimumPhaseLength / 2;
// 128 divides 4096 into 32 partitions, and four periods of 4096 samples make 128 such blocks.
constexpr int kHilbertBlock = 128;
constexpr int kPeriodCopies = 4;
// From sample 4095 on the streamed convolution of the periodic input equals the
// circular one; the kernel's centre at 2048 puts the transform at j on 6144 + j.
constexpr int kHilbertTap = 6144;

std::array<float, kMinimumPhaseLength> buildHilbertKernel()
{
    const double pi = 3.14159265358979323846;
    std::array<float, kMinimumPhaseLength> kernel{};
    for (int k = 0; k < kMinimumPhaseLength; ++k)
    {
        // m runs from -2048 to 2047, so angle stays in [-pi/2, pi/2), and its sine is zero only at
        // m = 0, which is even and skipped. Even m keep the array's zero. Example: k = 2049 gives
        // m = 1, and the tap is about (2 / 4096) x (4096 / pi) = 2 / pi ≈ 0.637.
        const int m = k - kHalf;
        if (m % 2 == 0)
        {
            continue;
        }
        const double angle = pi * m / kMinimumPhaseLength;
        kernel[k] =
            static_cast<float>((2.0 / kMinimumPhaseLength) * std::cos(angle) / std::sin(angle));
    }
    return kernel;
}

struct FftrDeleter
{
    void operator()(kiss_fftr_state* cfg) const
    {
        kiss_fftr_free(cfg);
    }
};
using FftrConfig = std::unique_ptr<kiss_fftr_state, FftrDeleter>;

// The Hilbert transform of the periodic 4096-point sequence logMag, streamed
// through the partitioned convolver; all zero when memory runs out.
void periodicHilbert(const std::vector<float>& logMag, std::vector<float>& phase)
{
    // On either early return phase keeps what the caller put there; makeMinimumPhase fills it with
    // zeros, so its result then has zero phase.
    std::vector<float> buffer;
    try
    {
        buffer.resize(static_cast<size_t>(kPeriodCopies) * kMinimumPhaseLength);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    const auto convolver =
        PartitionedConvolver::create(HilbertKernel4096.data(), kMinimumPhaseLength, kHilbertBlock);
    if (!convolver)
    {
        return;
    }
    for (int copy = 0; copy < kPeriodCopies; ++copy)
    {
        std::copy(logMag.begin(), logMag.end(), buffer.begin() + copy * kMinimumPhaseLength);
    }
    // Filters in place with 128 calls of 128 samples. process reads its whole block into the
    // window before it writes any output, so the input and output may be the same memory.
    for (size_t start = 0; start < buffer.size(); start += kHilbertBlock)
    {
        convolver->process(buffer.data() + start, buffer.data() + start);
    }
    std::copy(buffer.begin() + kHilbertTap, buffer.begin() + kHilbertTap + kMinimumPhaseLength,
              phase.begin());
}

void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
    {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void putText(std::vector<uint8_t>& out, const char* text)
{
    for (int i = 0; i < 4; ++i)
    {
        out.push_back(static_cast<uint8_t>(text[i]));
    }
}

void reportCannotGenerate(const std::string& path)
{
    std::cout << "cannot generate " << path << std::endl;
}

} // namespace

const std::array<float, kMinimumPhaseLength> HilbertKernel4096 = buildHilbertKernel();

void complexMultiplyInPlace(kiss_fft_cpx* a, const kiss_fft_cpx* b, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const float re = a[i].r * b[i].r - a[i].i * b[i].i;
        const float im = a[i].r * b[i].i + a[i].i * b[i].r;
        a[i].r = re;
        a[i].i = im;
    }
}

void complexAccumulate(kiss_fft_cpx* accumulator, const kiss_fft_cpx* a, int count)
{
    for (int i = 0; i < count; ++i)
    {
        accumulator[i].r += a[i].r;
        accumulator[i].i += a[i].i;
    }
}

std::unique_ptr<PartitionedConvolver> PartitionedConvolver::create(const float* kernel,
                                                                   int kernelLength, int blockSize)
{
    // The int16_t fields cap kernelLength at 32767. For 4096 and 128 this gives 32 partitions of
    // 129 bins each and a 256-point FFT.
    if (kernel == nullptr || blockSize <= 0 || blockSize >= kernelLength ||
        kernelLength > std::numeric_limits<int16_t>::max() || kernelLength % blockSize != 0)
    {
        return nullptr;
    }
    try
    {
        // The constructor is private, so create is the only way to build one. Returning null
        // afterwards destroys c, whose destructor frees the configs.
        std::unique_ptr<PartitionedConvolver> c(new PartitionedConvolver());
        c->length = static_cast<int16_t>(kernelLength);
        c->block = static_cast<int16_t>(blockSize);
        c->partitions = static_cast<int16_t>(kernelLength / blockSize);
        const size_t bins = static_cast<size_t>(blockSize) + 1;
        const size_t fftLength = 2 * static_cast<size_t>(blockSize);
        c->kernelSpectra.resize(bins * c->partitions);
        // Zeroed so that partitions reaching back before the first block add nothing, which
        // matches input taken as zero.
        c->inputSpectra.assign(bins * c->partitions, kiss_fft_cpx{0.0f, 0.0f});
        c->accumulator.resize(bins);
        c->product.resize(bins);
        c->window.assign(fftLength, 0.0f);
        c->timeScratch.resize(fftLength);
        c->forward = kiss_fftr_alloc(static_cast<int>(fftLength), 0, nullptr, nullptr);
        c->inverse = kiss_fftr_alloc(static_cast<int>(fftLength), 1, nullptr, nullptr);
        if (c->forward == nullptr || c->inverse == nullptr)
        {
            return nullptr;
        }
        // Only the first B entries are overwritten for each partition, so the upper half stays
        // zero and every kernel partition is zero-padded to 2B.
        std::vector<float> padded(fftLength, 0.0f);
        for (int p = 0; p < c->partitions; ++p)
        {
            std::copy(kernel + p * blockSize, kernel + (p + 1) * blockSize, padded.begin());
            kiss_fftr(c->forward, padded.data(), c->kernelSpectra.data() + p * bins);
        }
        return c;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

PartitionedConvolver::~PartitionedConvolver()
{
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
}

int PartitionedConvolver::process(const float* input, float* output)
{
    const int b = block;
    const int bins = b + 1;
    // Slides the window by one block: the newer half moves to the front, then the new input fills
    // the back.
    std::copy(window.begin() + b, window.end(), window.begin());
    std::copy(input, input + b, window.begin() + b);

    // The ring slot of the oldest spectrum takes the newest; slot newest - p then
    // holds the window of p blocks ago.
    newestSpectrum = (newestSpectrum + partitions - 1) % partitions;
    kiss_fftr(forward, window.data(), inputSpectra.data() + newestSpectrum * bins);

    std::fill(accumulator.begin(), accumulator.end(), kiss_fft_cpx{0.0f, 0.0f});
    for (int p = 0; p < partitions; ++p)
    {
        // newest moves down by one slot per call, so the window of p blocks ago sits at newest +
        // p. After the first call newest is 31 and after the second it is 30, so the first window
        // is then read at 30 + 1.
        const int slot = (newestSpectrum + p) % partitions;
        std::copy(inputSpectra.begin() + slot * bins, inputSpectra.begin() + (slot + 1) * bins,
                  product.begin());
        complexMultiplyInPlace(product.data(), kernelSpectra.data() + p * bins, bins);
        complexAccumulate(accumulator.data(), product.data(), bins);
    }

    kiss_fftri(inverse, accumulator.data(), timeScratch.data());
    // kiss_fftri does not normalise; 1 / (2B), which is 1/256 for B = 128, undoes the forward and
    // inverse pair.
    const float scale = 1.0f / static_cast<float>(2 * b);
    for (int i = 0; i < b; ++i)
    {
        // The first B samples of the circular result are wrapped, while the last B are the linear
        // convolution for the new block.
        output[i] = timeScratch[b + i] * scale;
    }
    return b;
}

// On allocation failure dst receives src unchanged. src may equal dst because the forward FFT
// reads all of src before dst is written at the end.
void makeMinimumPhase(const float* src, float* dst)
{
    constexpr int n = kMinimumPhaseLength;
    std::vector<kiss_fft_cpx> spectrum;
    std::vector<float> logMag;
    std::vector<float> phase;
    std::vector<float> mag;
    std::vector<float> result;
    try
    {
        spectrum.assign(kHalf + 1, kiss_fft_cpx{0.0f, 0.0f});
        logMag.assign(n, 0.0f);
        phase.assign(n, 0.0f);
        mag.assign(kHalf + 1, 0.0f);
        result.assign(n, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        if (dst != src)
        {
            std::copy(src, src + n, dst);
        }
        return;
    }
    const FftrConfig forward(kiss_fftr_alloc(n, 0, nullptr, nullptr));
    const FftrConfig inverse(kiss_fftr_alloc(n, 1, nullptr, nullptr));
    if (!forward || !inverse)
    {
        if (dst != src)
        {
            std::copy(src, src + n, dst);
        }
        return;
    }

    kiss_fftr(forward.get(), src, spectrum.data());
    for (int k = 0; k <= kHalf; ++k)
    {
        mag[k] = std::hypot(spectrum[k].r, spectrum[k].i);
        logMag[k] = static_cast<float>(std::log(static_cast<double>(mag[k]) + 1e-24));
    }
    // Mirrors bins 1..2047 into 4095..2049 (k = 1 goes to 4095); bins 0 and 2048 appear once.
    for (int k = 1; k < kHalf; ++k)
    {
        logMag[n - k] = logMag[k];
    }

    periodicHilbert(logMag, phase);

    // DC and Nyquist keep their magnitudes as real values and drop their phase; the other bins
    // become mag x e^(-j phase).
    spectrum[0] = kiss_fft_cpx{mag[0], 0.0f};
    for (int k = 1; k < kHalf; ++k)
    {
        const double angle = phase[k];
        spectrum[k].r = static_cast<float>(mag[k] * std::cos(angle));
        spectrum[k].i = static_cast<float>(-mag[k] * std::sin(angle));
    }
    spectrum[kHalf] = kiss_fft_cpx{mag[kHalf], 0.0f};

    // The inverse is unnormalised, hence the division by 4096.
    kiss_fftri(inverse.get(), spectrum.data(), result.data());
    for (int t = 0; t < n; ++t)
    {
        dst[t] = result[t] / static_cast<float>(n);
    }
}

// For n = 4096 this gives 12288 data bytes, a RIFF size of 36 + 12288 = 12324 and a 12332-byte
// image. The byte rate of 132300 is 44100 x 3.
std::vector<uint8_t> minimumPhaseWavImage(const float* samples, int n)
{
    const uint32_t dataBytes = 3u * static_cast<uint32_t>(n);
    std::vector<uint8_t> image;
    image.reserve(44 + dataBytes);
    putText(image, "RIFF");
    putLe(image, 36 + dataBytes, 4);
    putText(image, "WAVE");
    putText(image, "fmt ");
    putLe(image, 16, 4);
    putLe(image, 1, 2);
    putLe(image, 1, 2);
    putLe(image, 44100, 4);
    putLe(image, 132300, 4);
    putLe(image, 3, 2);
    putLe(image, 24, 2);
    putText(image, "data");
    putLe(image, dataBytes, 4);
    const std::size_t header = image.size();
    image.resize(header + dataBytes);
    halvex::floatTo24Bit(image.data() + header, samples, n);
    return image;
}

bool writeMinimumPhaseImpulse(std::string path, float* taps, int32_t n, std::string* reason)
{
    if (taps == nullptr || n < 1 || n > kMinimumPhaseLength)
    {
        throw std::invalid_argument(
            "writeMinimumPhaseImpulse: the tap count must be 1 to 4096, got " + std::to_string(n));
    }

    // The image goes to a temporary file beside the target and is renamed over it
    // only when complete, so a failed or interrupted write keeps the previous file.
    // The taps are converted once that file is open, as the console order wants.
    bool written = false;
    try
    {
        written = halvex::writeFileAtomically(path, [&](std::ostream& file) {
            // work is zero-padded to 4096 and holds the taps reversed. For n = 3, work[0..2] holds
            // taps[2], taps[1], taps[0], and only the first n results are kept.
            std::vector<float> work(kMinimumPhaseLength, 0.0f);
            for (int i = 0; i < n; ++i)
            {
                work[i] = taps[n - 1 - i];
            }
            makeMinimumPhase(work.data(), work.data());
            // Writing back reverses again, so taps keep their own orientation while the WAV
            // follows work's order.
            for (int j = 0; j < n; ++j)
            {
                taps[n - 1 - j] = work[j];
            }
            std::cout << "Minu phase processing..." << std::endl;

            const std::vector<uint8_t> image = minimumPhaseWavImage(work.data(), n);
            file.write(reinterpret_cast<const char*>(image.data()),
                       static_cast<std::streamsize>(image.size()));
        }, reason);
    }
    catch (const std::bad_alloc&)
    {
        // The taps may already be converted if allocation fails only while the image is being
        // built.
        std::cout << "Minu phase processing fail for lack of memory!" << std::endl;
        if (reason != nullptr)
        {
            *reason = "not enough memory";
        }
        return false;
    }
    if (!written)
    {
        reportCannotGenerate(path);
    }
    return written;
}

} // namespace drux
