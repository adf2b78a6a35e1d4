#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

// The kernels are built for the baseline x86-64 instruction set like the rest
// of the library, and also for AVX2 and AVX-512; the loader picks the best
// clone the processor has.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define DRUX_KERNEL_TARGETS                                                                        \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define DRUX_KERNEL_TARGETS
#endif

namespace drux
{

// exp, sigmoid and tanh for the fused kernels, in two forms with the same
// arithmetic: on one float, and on Floats, a GCC vector of 16 floats (one
// AVX-512 register; two AVX2 or four SSE registers on older processors).
// Branch-free, so loops over them vectorise, and written without library
// calls, so they inline into every instruction-set clone of a kernel.
// Accuracy against the standard library (see vector_math_test): exp within
// 1.5 units in the last place on [-87, 88] (arguments are clamped to that
// range), sigmoid within 3 from -80 up, tanh within 2.5 everywhere; NaN
// gives NaN, the infinities give the limits.

// may_alias, like the compilers' own vector types: kernels read and write
// Floats through pointers into float tensors.
typedef float Floats __attribute__((vector_size(16 * sizeof(float)), __may_alias__, aligned(64)));
typedef int32_t Ints __attribute__((vector_size(16 * sizeof(int32_t)), __may_alias__, aligned(64)));

constexpr int kFloatsLanes = 16;

namespace vector_math_detail
{

constexpr float kLog2e = 1.44269504088896341f;
constexpr float kLn2Hi = 0.693359375f;
constexpr float kLn2Lo = -2.12194440e-4f;
constexpr float kRoundShift = 12582912.0f; // 1.5 x 2^23: adding it rounds to an integer
constexpr int32_t kRoundShiftBits = 0x4B400000;

inline int32_t bitsOf(float v)
{
    int32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline float floatOf(int32_t bits)
{
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline Ints bitsOf(Floats v)
{
    return (Ints)v; // same-size vector casts keep the bits
}

inline Floats floatOf(Ints bits)
{
    return (Floats)bits;
}

// max(v, low) as a bit select: GCC leaves a plain v < low ? low : v
// unvectorised under its default trapping-math rules. NaN passes through.
inline float atLeast(float v, float low)
{
    const int32_t mask = -static_cast<int32_t>(v < low);
    return floatOf((bitsOf(v) & ~mask) | (bitsOf(low) & mask));
}

inline Floats atLeast(Floats v, float low)
{
    const Floats lows = Floats{} + low;
    const Ints mask = v < lows; // all ones where true
    return floatOf((bitsOf(v) & ~mask) | (bitsOf(lows) & mask));
}

inline float copySign(float magnitude, float sign)
{
    return std::copysign(magnitude, sign);
}

inline Floats copySign(Floats magnitude, Floats sign)
{
    const Ints signBit = Ints{} + static_cast<int32_t>(0x80000000u);
    return floatOf((bitsOf(magnitude) & ~signBit) | (bitsOf(sign) & signBit));
}

inline float absolute(float v)
{
    return std::fabs(v);
}

inline Floats absolute(Floats v)
{
    return floatOf(bitsOf(v) & (Ints{} + 0x7FFFFFFF));
}

// exp(v) = scale x (1 + m), with m = expm1 of the reduced argument, so that
// expm1 keeps its precision near 0. Arguments are clamped to the normal
// range; NaN passes through. T is float or Floats.
template <typename T> inline void expParts(T v, T& scale, T& m)
{
    v = -atLeast(-atLeast(v, -87.0f), -88.0f);
    const T shifted = v * kLog2e + kRoundShift;
    const T k = shifted - kRoundShift;
    scale = floatOf((bitsOf(shifted) - kRoundShiftBits + 127) << 23);
    const T r = (v - k * kLn2Hi) - k * kLn2Lo;
    // Taylor series to r^7: below single-precision rounding for |r| <= ln 2 / 2.
    const T p =
        0.5f +
        r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 + r * (1.0f / 720 + r * (1.0f / 5040)))));
    m = r + r * r * p;
}

} // namespace vector_math_detail

// e^a, for arguments clamped to [-87, 88] (so no overflow to infinity).
template <typename T> inline T expOf(T a)
{
    T scale;
    T m;
    vector_math_detail::expParts(a, scale, m);
    return scale + scale * m;
}

// 1 / (1 + e^-a).
template <typename T> inline T sigmoidOf(T a)
{
    return 1.0f / (1.0f + expOf(-a));
}

// tanh |a| = -expm1(-2|a|) / (2 + expm1(-2|a|)), exact near 0 as well.
template <typename T> inline T tanhOf(T a)
{
    using namespace vector_math_detail;
    T scale;
    T m;
    expParts(-2.0f * absolute(a), scale, m);
    const T em = scale * m + (scale - 1.0f);
    return copySign(-em / (2.0f + em), a);
}

// Zero-filled heap storage for values of T (float or Floats) on 64-byte
// boundaries: std::vector does not honour the alignment of GCC vector types.
template <typename T> class AlignedValues
{
public:
    explicit AlignedValues(size_t count)
        : values(static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(64))))
    {
        for (size_t i = 0; i < count; ++i)
        {
            values[i] = T{};
        }
    }
    ~AlignedValues()
    {
        ::operator delete(values, std::align_val_t(64));
    }
    AlignedValues(const AlignedValues&) = delete;
    AlignedValues& operator=(const AlignedValues&) = delete;

    T& operator[](size_t i)
    {
        return values[i];
    }
    const T& operator[](size_t i) const
    {
        return values[i];
    }
    T* data()
    {
        return values;
    }

private:
    T* values;
};

} // namespace drux
