#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kissfft/kiss_fftr.h>

namespace drux
{

// Length of the minimum-phase conversion: every impulse response is padded to it.
constexpr int kMinimumPhaseLength = 4096;

// Periodic discrete Hilbert transform kernel of 4096 points centred at 2048:
// h[k] = (2 / 4096) x cot(pi x (k - 2048) / 4096) for odd k - 2048, else 0,
// computed in double and rounded to float.
extern const std::array<float, kMinimumPhaseLength> HilbertKernel4096;

// a[i] *= b[i] for count complex values.
void complexMultiplyInPlace(kiss_fft_cpx* a, const kiss_fft_cpx* b, int count);

// accumulator[i] += a[i] for count complex values.
void complexAccumulate(kiss_fft_cpx* accumulator, const kiss_fft_cpx* a, int count);

// Uniformly partitioned overlap-save FFT convolver: takes blocks of B samples and
// gives the linear convolution of the input stream with an L-tap kernel, without
// delay (input taken as zero before the first sample). Needs 0 < B < L, L a
// multiple of B, L <= 32767.
class PartitionedConvolver
{
public:
    // The convolver for kernel[0..kernelLength-1], or null when the lengths are
    // refused or memory runs out.
    static std::unique_ptr<PartitionedConvolver> create(const float* kernel, int kernelLength,
                                                        int blockSize);

    ~PartitionedConvolver();
    PartitionedConvolver(const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

    // Pushes one block of B samples through and writes B output samples; input
    // and output may be the same memory. Returns B.
    int process(const float* input, float* output);

    int kernelLength() const
    {
        return length;
    }
    int blockSize() const
    {
        return block;
    }
    int partitionCount() const
    {
        return partitions;
    }

private:
    PartitionedConvolver() = default;

    int16_t length = 0;
    int16_t block = 0;
    int16_t partitions = 0;
    std::vector<kiss_fft_cpx> kernelSpectra; // partition p at p x (B + 1)
    std::vector<kiss_fft_cpx> inputSpectra;  // ring of the last P window spectra
    int newestSpectrum = 0;                  // ring slot of the latest window
    std::vector<kiss_fft_cpx> accumulator;   // B + 1 bins
    std::vector<kiss_fft_cpx> product;       // B + 1 bins of scratch
    std::vector<float> window;               // the last 2B input samples
    std::vector<float> timeScratch;          // 2B samples of inverse output
    kiss_fftr_cfg forward = nullptr;
    kiss_fftr_cfg inverse = nullptr;
};

// Writes into dst[0..4095] the minimum-phase signal with the magnitude spectrum of
// src[0..4095] (up to a floor of 1e-24 in the logarithm). src and dst may be the
// same array.
void makeMinimumPhase(const float* src, float* dst);

// The mono 24-bit 44100 Hz WAV image of samples[0..n-1]: each sample x 8388608,
// truncated toward zero and limited to the 24-bit range (not a number gives 0).
std::vector<uint8_t> minimumPhaseWavImage(const float* samples, int n);

// Turns taps[0..n-1] (1 <= n <= 4096, the trained FIR in its own orientation) into
// their minimum-phase version in place and writes it, reversed into time order, as
// the WAV at path. The file is replaced only by a complete image (temporary file in
// the same folder, then a rename), so a failed write keeps any existing file and
// prints "cannot generate <path>"; when the file cannot even be created the taps stay
// unchanged. Throws std::invalid_argument for a null tap pointer or a count outside
// 1..4096. Returns true when the file was written; otherwise reason (when given)
// says why.
bool writeMinimumPhaseImpulse(std::string path, float* taps, int32_t n,
                              std::string* reason = nullptr);

} // namespace drux
