// Every kernel set the processor can run computes the same products as a
// plain double-precision loop, for row counts around each vector width.
#include "nam/kernels.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{

// Column-major storage with leading dimension ld of at least rows. Element (r, c) sits at c * ld +
// r, and rows from rows up to ld are padding.
struct Matrix
{
    int rows, cols, ld;
    std::vector<float> values;
    float at(int r, int c) const
    {
        return values[static_cast<size_t>(c) * ld + r];
    }
};

// The padding is filled with random values too, so a kernel that read padding as data would
// produce wrong products.
Matrix randomMatrix(int rows, int cols, int ld, std::mt19937& generator)
{
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    Matrix m{rows, cols, ld, std::vector<float>(static_cast<size_t>(ld) * cols)};
    for (float& v : m.values)
        v = distribution(generator);
    return m;
}

} // namespace

TEST(Kernels, GemmMatchesPlainProductOnEveryInstructionSet)
{
    std::mt19937 generator(5);
    // Only the instruction sets this processor can run; useInstructionSet must accept each of
    // them.
    for (const std::string& set : nam::kernels::availableInstructionSets())
    {
        ASSERT_TRUE(nam::kernels::useInstructionSet(set));
        // Row counts below, at and above multiples of 8 and 16 exercise full vector steps and
        // leftover rows.
        for (int rows : {1, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48})
            for (int cols : {1, 3, 4, 5, 9, 64})
                for (bool withExtras : {false, true})
                {
                    // Two terms of different depths, inputs with padded strides.
                    const Matrix a1 = randomMatrix(rows, 5, rows + 2, generator);
                    const Matrix b1 = randomMatrix(5, cols, 7, generator);
                    const Matrix a2 = randomMatrix(rows, 2, rows, generator);
                    const Matrix b2 = randomMatrix(2, cols, 2, generator);
                    const Matrix bias = randomMatrix(rows, 1, rows, generator);
                    const Matrix source = randomMatrix(rows, cols, rows + 1, generator);
                    // Each term is a matrix, its leading dimension, a second matrix, its leading
                    // dimension and the shared depth. gemm sums the products of both terms.
                    const nam::kernels::GemmTerm terms[] = {
                        {a1.values.data(), a1.ld, b1.values.data(), b1.ld, 5},
                        {a2.values.data(), a2.ld, b2.values.data(), b2.ld, 2}};
                    const int ldOut = rows + 3;
                    // Filled with 123 so that any write into the padding rows can be detected.
                    std::vector<float> out(static_cast<size_t>(ldOut) * cols, 123.0f);
                    // Without extras, bias and source are null and the result is the bare sum of
                    // products.
                    nam::kernels::gemm(out.data(), ldOut, rows, cols, terms, 2,
                                       withExtras ? bias.values.data() : nullptr,
                                       withExtras ? source.values.data() : nullptr, source.ld);
                    for (int c = 0; c < cols; ++c)
                    {
                        for (int r = 0; r < rows; ++r)
                        {
                            // The expected value is bias(r) + source(r, c) plus both products,
                            // accumulated in double so that only the kernel's rounding is tested.
                            double expected = withExtras ? bias.at(r, 0) + source.at(r, c) : 0.0;
                            for (int k = 0; k < 5; ++k)
                                expected += double(a1.at(r, k)) * b1.at(k, c);
                            for (int k = 0; k < 2; ++k)
                                expected += double(a2.at(r, k)) * b2.at(k, c);
                            ASSERT_NEAR(out[static_cast<size_t>(c) * ldOut + r], expected, 1e-5)
                                << set << " rows " << rows << " cols " << cols << " at " << r << ","
                                << c;
                        }
                        // Padding rows between columns stay untouched.
                        for (int r = rows; r < ldOut; ++r)
                            ASSERT_EQ(out[static_cast<size_t>(c) * ldOut + r], 123.0f) << set;
                    }
                }
    }
    // Restores the default kernel choice for the tests that follow.
    nam::kernels::forceGenericKernels(false);
}

// An accumulating pass: the output is also the source.
TEST(Kernels, GemmMayAccumulateIntoItsSource)
{
    for (const std::string& set : nam::kernels::availableInstructionSets())
    {
        ASSERT_TRUE(nam::kernels::useInstructionSet(set));
        std::vector<float> a(20 * 3, 0.5f), b(3 * 6, 2.0f), out(20 * 6, 1.0f);
        const nam::kernels::GemmTerm term{a.data(), 20, b.data(), 3, 3};
        // Output and source are the same buffer. Each entry becomes 1 + 3 x 0.5 x 2 = 4.
        nam::kernels::gemm(out.data(), 20, 20, 6, &term, 1, nullptr, out.data(), 20);
        for (float v : out)
            ASSERT_EQ(v, 4.0f) << set;
    }
    nam::kernels::forceGenericKernels(false);
}
