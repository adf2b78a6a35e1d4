/*
 * Implements the dense kernels the models run on: a column-major gemm that sums several product
 * terms onto an optional bias and source, plus in-place element-wise activations. Each routine has
 * a portable form and, on x86, AVX2+FMA and AVX-512 forms compiled per function for those targets.
 * A KernelSet bundles one choice of each routine. The file-scope active set is picked at static
 * initialization from the sets the processor reports. Every public entry point forwards to it, so
 * useInstructionSet and forceGenericKernels change the code used by all later calls.
 */
#include "nam/kernels.h"

#include "nam/activations.h"

#include <cmath>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NAM_HAVE_X86 1
// The per-function target attribute lets the vector code compile without enabling AVX2 for the
// whole file. That code runs only after cpuHasAvx2 has confirmed the processor supports it.
#define NAM_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace nam
{
namespace kernels
{
namespace
{

// Portable versions. -----------------------------------------------------------

void gemmGeneric(float* out, int ldOut, int rows, int cols, const GemmTerm* terms, int termCount,
                 const float* bias, const float* source, int ldSource)
{
    // Column by column, each term adds a's column k scaled by b's entry k, an axpy over the rows,
    // with terms and k both in ascending order.
    for (int j = 0; j < cols; ++j)
    {
        float* o = out + static_cast<long>(j) * ldOut;
        // One statement per row, so out may be the source (an accumulating pass).
        const float* s = source ? source + static_cast<long>(j) * ldSource : nullptr;
        for (int r = 0; r < rows; ++r)
            o[r] = (bias ? bias[r] : 0.0f) + (s ? s[r] : 0.0f);
        for (int t = 0; t < termCount; ++t)
        {
            const GemmTerm& term = terms[t];
            const float* b = term.b + static_cast<long>(j) * term.ldb;
            for (int k = 0; k < term.depth; ++k)
            {
                const float* a = term.a + static_cast<long>(k) * term.lda;
                const float bk = b[k];
                for (int r = 0; r < rows; ++r)
                    o[r] += a[r] * bk;
            }
        }
    }
}

void fastTanhGeneric(float* data, int count)
{
    for (int i = 0; i < count; ++i)
        data[i] = activations::fastTanh(data[i]);
}

void hardTanhGeneric(float* data, int count)
{
    for (int i = 0; i < count; ++i)
    {
        float v = data[i];
        // NaN fails both comparisons and passes through unchanged, which the vector version
        // matches.
        if (v < -1.0f)
            v = -1.0f;
        if (v > 1.0f)
            v = 1.0f;
        data[i] = v;
    }
}

void reluGeneric(float* data, int count)
{
    // NaN and -0.0 both fail the test and become +0.0.
    for (int i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void leakyReluGeneric(float* data, int count)
{
    for (int i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.01f * data[i];
}

#ifdef NAM_HAVE_X86

// AVX2 versions: rows in vectors of 8 (the last one masked), columns in
// groups of 4 sharing each loaded weight vector. ------------------------------

NAM_AVX2 inline __m256 loadRows(const float* p, bool masked, __m256i mask)
{
    // Masked lanes are neither read nor faulted on and load as zero, so the last partial vector
    // never touches memory past the rows.
    return masked ? _mm256_maskload_ps(p, mask) : _mm256_loadu_ps(p);
}

NAM_AVX2 inline void storeRows(float* p, __m256 v, bool masked, __m256i mask)
{
    if (masked)
        _mm256_maskstore_ps(p, mask, v);
    else
        _mm256_storeu_ps(p, v);
}

// V vectors of rows from row m on, C columns from column j on.
template <int V, int C>
NAM_AVX2 inline void gemmTile(float* out, int ldOut, int m, int j, const GemmTerm* terms,
                              int termCount, const float* bias, const float* source, int ldSource,
                              bool masked, __m256i mask)
{
    // Only the last of the V vectors can be partial.
    auto isMasked = [masked](int v) { return masked && v == V - 1; };
    // acc holds one 8-row vector per row block and column for the whole sum; each weight vector av
    // is loaded once per k and reused across the C columns.
    __m256 acc[V][C];
    for (int v = 0; v < V; ++v)
    {
        const __m256 init =
            bias ? loadRows(bias + m + 8 * v, isMasked(v), mask) : _mm256_setzero_ps();
        for (int c = 0; c < C; ++c)
            acc[v][c] = init;
    }
    // Source is added after the bias and before the terms, the same order as gemmGeneric. Every
    // source column is loaded before the tile stores anything, so an in-place accumulating pass
    // stays correct.
    if (source)
    {
        for (int c = 0; c < C; ++c)
        {
            const float* s = source + static_cast<long>(j + c) * ldSource + m;
            for (int v = 0; v < V; ++v)
                acc[v][c] = _mm256_add_ps(acc[v][c], loadRows(s + 8 * v, isMasked(v), mask));
        }
    }
    for (int t = 0; t < termCount; ++t)
    {
        const GemmTerm& term = terms[t];
        const float* a = term.a + m;
        const float* b = term.b + static_cast<long>(j) * term.ldb;
        for (int k = 0; k < term.depth; ++k)
        {
            __m256 av[V];
            for (int v = 0; v < V; ++v)
                av[v] = loadRows(a + static_cast<long>(k) * term.lda + 8 * v, isMasked(v), mask);
            for (int c = 0; c < C; ++c)
            {
                // b points at column j+c with stride ldb, and its entry k is broadcast across all
                // 8 lanes.
                const __m256 bv = _mm256_broadcast_ss(b + static_cast<long>(c) * term.ldb + k);
                for (int v = 0; v < V; ++v)
                    acc[v][c] = _mm256_fmadd_ps(av[v], bv, acc[v][c]);
            }
        }
    }
    for (int c = 0; c < C; ++c)
    {
        float* o = out + static_cast<long>(j + c) * ldOut + m;
        for (int v = 0; v < V; ++v)
            storeRows(o + 8 * v, acc[v][c], isMasked(v), mask);
    }
}

template <int V>
NAM_AVX2 inline void gemmRows(float* out, int ldOut, int m, int cols, const GemmTerm* terms,
                              int termCount, const float* bias, const float* source, int ldSource,
                              bool masked, __m256i mask)
{
    int j = 0;
    // Four columns share each loaded weight vector, and leftover columns go one at a time with the
    // same per-column operations. Splitting a signal into blocks of different lengths therefore
    // gives the same values.
    for (; j + 4 <= cols; j += 4)
        gemmTile<V, 4>(out, ldOut, m, j, terms, termCount, bias, source, ldSource, masked, mask);
    for (; j < cols; ++j)
        gemmTile<V, 1>(out, ldOut, m, j, terms, termCount, bias, source, ldSource, masked, mask);
}

NAM_AVX2 void gemmAvx2(float* out, int ldOut, int rows, int cols, const GemmTerm* terms,
                       int termCount, const float* bias, const float* source, int ldSource)
{
    const __m256i all = _mm256_set1_epi32(-1);
    int m = 0;
    // Rows go in 16-row blocks, then one 8-row block, then a masked remainder. For example,
    // rows=21 gives one 16-row pass and then a final vector with left=5, so lanes 0 to 4 are
    // enabled.
    for (; m + 16 <= rows; m += 16)
        gemmRows<2>(out, ldOut, m, cols, terms, termCount, bias, source, ldSource, false, all);
    for (; m + 8 <= rows; m += 8)
        gemmRows<1>(out, ldOut, m, cols, terms, termCount, bias, source, ldSource, false, all);
    if (m < rows)
    {
        const int left = rows - m;
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        // Lane i gets all ones where left > i, the mask form that maskload and maskstore expect.
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lane);
        gemmRows<1>(out, ldOut, m, cols, terms, termCount, bias, source, ldSource, true, mask);
    }
}

// The vector activations repeat the scalar formulas operation by operation
// (no fused multiply-add), so every lane equals its scalar result.
NAM_AVX2 inline __m256 fastTanh8(__m256 x)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    // andnot with -0.0 clears only the sign bit, giving |x| without a branch.
    const __m256 a = _mm256_andnot_ps(signBit, x);
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 n = _mm256_mul_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.82122666f), a),
                                                  _mm256_set1_ps(0.89322984f)),
                                    x2),
                      _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(2.4555075f), a),
                                    _mm256_set1_ps(2.4555075f))),
        x);
    const __m256 inner =
        _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.8146427f), x), a), x);
    const __m256 d = _mm256_add_ps(_mm256_mul_ps(_mm256_andnot_ps(signBit, inner),
                                                 _mm256_add_ps(x2, _mm256_set1_ps(2.4450665f))),
                                   _mm256_set1_ps(2.4450665f));
    return _mm256_div_ps(n, d);
}

NAM_AVX2 void fastTanhAvx2(float* data, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(data + i, fastTanh8(_mm256_loadu_ps(data + i)));
    // Fewer than 8 trailing values fall back to the scalar formula.
    for (; i < count; ++i)
        data[i] = activations::fastTanh(data[i]);
}

NAM_AVX2 void hardTanhAvx2(float* data, int count)
{
    const __m256 low = _mm256_set1_ps(-1.0f);
    const __m256 high = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m256 v = _mm256_loadu_ps(data + i);
        v = _mm256_blendv_ps(v, low, _mm256_cmp_ps(v, low, _CMP_LT_OQ));
        v = _mm256_blendv_ps(v, high, _mm256_cmp_ps(v, high, _CMP_GT_OQ));
        _mm256_storeu_ps(data + i, v);
    }
    hardTanhGeneric(data + i, count - i);
}

NAM_AVX2 void reluAvx2(float* data, int count)
{
    const __m256 zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 v = _mm256_loadu_ps(data + i);
        // The compare mask is all ones only for v > 0, so the AND keeps positives and turns NaN
        // and negatives into +0.0, as reluGeneric does.
        _mm256_storeu_ps(data + i, _mm256_and_ps(v, _mm256_cmp_ps(v, zero, _CMP_GT_OQ)));
    }
    reluGeneric(data + i, count - i);
}

NAM_AVX2 void leakyReluAvx2(float* data, int count)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 slope = _mm256_set1_ps(0.01f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 v = _mm256_loadu_ps(data + i);
        const __m256 positive = _mm256_cmp_ps(v, zero, _CMP_GT_OQ);
        // blendv takes v where the positive mask is set and 0.01 * v elsewhere, NaN included,
        // matching leakyReluGeneric.
        _mm256_storeu_ps(data + i, _mm256_blendv_ps(_mm256_mul_ps(slope, v), v, positive));
    }
    leakyReluGeneric(data + i, count - i);
}

bool cpuHasAvx2()
{
    // __builtin_cpu_init is called first because this runs during the static initialization of
    // active, which can happen before the runtime has filled in the CPU data.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// AVX-512 gemm: rows in vectors of 16 (the last one masked), columns in groups
// of 4, the same order of summation per column as the other kernels.
#define NAM_AVX512 __attribute__((target("avx512f")))

template <int V, int C>
NAM_AVX512 inline void gemmTile512(float* out, int ldOut, int m, int j, const GemmTerm* terms,
                                   int termCount, const float* bias, const float* source,
                                   int ldSource, __mmask16 lastMask)
{
    __mmask16 masks[V];
    for (int v = 0; v < V; ++v)
        masks[v] = v == V - 1 ? lastMask : static_cast<__mmask16>(0xFFFF);
    __m512 acc[V][C];
    for (int v = 0; v < V; ++v)
    {
        const __m512 init =
            bias ? _mm512_maskz_loadu_ps(masks[v], bias + m + 16 * v) : _mm512_setzero_ps();
        for (int c = 0; c < C; ++c)
            acc[v][c] = init;
    }
    if (source)
    {
        for (int c = 0; c < C; ++c)
        {
            const float* s = source + static_cast<long>(j + c) * ldSource + m;
            for (int v = 0; v < V; ++v)
                acc[v][c] = _mm512_add_ps(acc[v][c], _mm512_maskz_loadu_ps(masks[v], s + 16 * v));
        }
    }
    for (int t = 0; t < termCount; ++t)
    {
        const GemmTerm& term = terms[t];
        const float* a = term.a + m;
        const float* b = term.b + static_cast<long>(j) * term.ldb;
        for (int k = 0; k < term.depth; ++k)
        {
            __m512 av[V];
            for (int v = 0; v < V; ++v)
                av[v] =
                    _mm512_maskz_loadu_ps(masks[v], a + static_cast<long>(k) * term.lda + 16 * v);
            for (int c = 0; c < C; ++c)
            {
                const __m512 bv = _mm512_set1_ps(b[static_cast<long>(c) * term.ldb + k]);
                for (int v = 0; v < V; ++v)
                    acc[v][c] = _mm512_fmadd_ps(av[v], bv, acc[v][c]);
            }
        }
    }
    for (int c = 0; c < C; ++c)
    {
        float* o = out + static_cast<long>(j + c) * ldOut + m;
        for (int v = 0; v < V; ++v)
            _mm512_mask_storeu_ps(o + 16 * v, masks[v], acc[v][c]);
    }
}

template <int V>
NAM_AVX512 inline void gemmRows512(float* out, int ldOut, int m, int cols, const GemmTerm* terms,
                                   int termCount, const float* bias, const float* source,
                                   int ldSource, __mmask16 lastMask)
{
    int j = 0;
    for (; j + 4 <= cols; j += 4)
        gemmTile512<V, 4>(out, ldOut, m, j, terms, termCount, bias, source, ldSource, lastMask);
    for (; j < cols; ++j)
        gemmTile512<V, 1>(out, ldOut, m, j, terms, termCount, bias, source, ldSource, lastMask);
}

NAM_AVX512 void gemmAvx512(float* out, int ldOut, int rows, int cols, const GemmTerm* terms,
                           int termCount, const float* bias, const float* source, int ldSource)
{
    // Half-empty 16-lane vectors lose to full 8-lane ones.
    if (rows % 16 != 0)
    {
        gemmAvx2(out, ldOut, rows, cols, terms, termCount, bias, source, ldSource);
        return;
    }
    int m = 0;
    for (; m + 32 <= rows; m += 32)
        gemmRows512<2>(out, ldOut, m, cols, terms, termCount, bias, source, ldSource, 0xFFFF);
    for (; m + 16 <= rows; m += 16)
        gemmRows512<1>(out, ldOut, m, cols, terms, termCount, bias, source, ldSource, 0xFFFF);
    if (m < rows)
        gemmRows512<1>(out, ldOut, m, cols, terms, termCount, bias, source, ldSource,
                       static_cast<__mmask16>((1u << (rows - m)) - 1));
}

bool cpuHasAvx512()
{
    __builtin_cpu_init();
    // The AVX-512 set reuses the AVX2 activations and the AVX2 gemm fallback, so both feature sets
    // are required.
    return __builtin_cpu_supports("avx512f") && cpuHasAvx2();
}
#endif

// Holds one function pointer per kernel, plus the name that instructionSet reports and
// useInstructionSet matches.
struct KernelSet
{
    decltype(&gemmGeneric) gemm;
    decltype(&fastTanhGeneric) fastTanh;
    decltype(&hardTanhGeneric) hardTanh;
    decltype(&reluGeneric) relu;
    decltype(&leakyReluGeneric) leakyRelu;
    const char* name;
};

const KernelSet genericKernels{gemmGeneric, fastTanhGeneric,  hardTanhGeneric,
                               reluGeneric, leakyReluGeneric, "generic"};

// The kernel sets this processor can run, best first, the portable one last.
std::vector<KernelSet> availableKernels()
{
    std::vector<KernelSet> sets;
#ifdef NAM_HAVE_X86
    // Sets are pushed in order of preference, and the generic set always comes last. The list is
    // therefore never empty, and front() in bestKernels is always valid.
    if (cpuHasAvx512())
        sets.push_back(
            {gemmAvx512, fastTanhAvx2, hardTanhAvx2, reluAvx2, leakyReluAvx2, "avx512f"});
    if (cpuHasAvx2())
        sets.push_back({gemmAvx2, fastTanhAvx2, hardTanhAvx2, reluAvx2, leakyReluAvx2, "avx2+fma"});
#endif
    sets.push_back(genericKernels);
    return sets;
}

KernelSet bestKernels()
{
    return availableKernels().front();
}

// Chosen once at static initialization and shared by every public entry point below.
KernelSet active = bestKernels();

} // namespace

void gemm(float* out, int ldOut, int rows, int cols, const GemmTerm* terms, int termCount,
          const float* bias, const float* source, int ldSource)
{
    // Empty blocks return before dispatch, so no kernel sees a zero or negative size.
    if (rows <= 0 || cols <= 0)
        return;
    active.gemm(out, ldOut, rows, cols, terms, termCount, bias, source, ldSource);
}

void addBlock(float* destination, int ldDestination, const float* source, int ldSource, int rows,
              int cols)
{
    for (int j = 0; j < cols; ++j)
    {
        float* d = destination + static_cast<long>(j) * ldDestination;
        const float* s = source + static_cast<long>(j) * ldSource;
        for (int r = 0; r < rows; ++r)
            d[r] += s[r];
    }
}

void gatedProduct(float* data, int half, int cols)
{
    for (int j = 0; j < cols; ++j)
    {
        // Columns are 2*half floats apart: with half=3, column j starts at 6j, and rows 0 to 2 are
        // multiplied by rows 3 to 5.
        float* column = data + static_cast<long>(j) * 2 * half;
        for (int r = 0; r < half; ++r)
            column[r] *= column[half + r];
    }
}

void fastTanh(float* data, int count)
{
    active.fastTanh(data, count);
}

void hardTanh(float* data, int count)
{
    active.hardTanh(data, count);
}

void relu(float* data, int count)
{
    active.relu(data, count);
}

void leakyRelu(float* data, int count)
{
    active.leakyRelu(data, count);
}

const char* instructionSet()
{
    return active.name;
}

void forceGenericKernels(bool generic)
{
    // Passing false restores the best available set, not whichever set useInstructionSet chose
    // earlier.
    active = generic ? genericKernels : bestKernels();
}

std::vector<std::string> availableInstructionSets()
{
    std::vector<std::string> names;
    for (const KernelSet& set : availableKernels())
        names.push_back(set.name);
    return names;
}

bool useInstructionSet(const std::string& name)
{
    // Only the names of sets this processor can run will match, so an unavailable name returns
    // false and leaves active unchanged.
    for (const KernelSet& set : availableKernels())
        if (name == set.name)
        {
            active = set;
            return true;
        }
    return false;
}

} // namespace kernels
} // namespace nam
