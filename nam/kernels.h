#pragma once

#include <string>
#include <vector>

namespace nam
{
namespace kernels
{

// One product term of gemm: a (rows x depth, column stride lda) times
// b (depth x cols, column stride ldb), both column-major.
struct GemmTerm
{
    const float* a;
    int lda;
    const float* b;
    int ldb;
    int depth;
};

// out (rows x cols, column stride ldOut) = [bias] + [source] + sum of the terms.
// bias (rows entries) and source (column stride ldSource) may be null. Each
// output column is summed in the same order whatever the column count, so a
// signal gives the same values in any block split. out may be source (same
// stride) but must not overlap the terms.
void gemm(float* out, int ldOut, int rows, int cols, const GemmTerm* terms, int termCount,
          const float* bias, const float* source, int ldSource);

// destination (rows x cols) += source (rows x cols); column strides given.
void addBlock(float* destination, int ldDestination, const float* source, int ldSource, int rows,
              int cols);

// For each column of a (2 * half) x cols block: rows 0..half-1 *= rows half..2*half-1.
void gatedProduct(float* data, int half, int cols);

// Element-wise activations; every value equals its scalar formula exactly.
void fastTanh(float* data, int count);
void hardTanh(float* data, int count);
void relu(float* data, int count);
void leakyRelu(float* data, int count);

// Name of the instruction set the kernels run on ("avx512f", "avx2+fma" or
// "generic"); the best one the processor has is chosen at start-up.
const char* instructionSet();

// Test and benchmark hooks: the sets this processor can run, best first, and
// switching to one of them (false when it is not available).
std::vector<std::string> availableInstructionSets();
bool useInstructionSet(const std::string& name);

// Test hook: run the portable kernels even where a vector unit is available.
void forceGenericKernels(bool generic);

} // namespace kernels
} // namespace nam
