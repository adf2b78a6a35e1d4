/*
 * Implements two element-wise stages as custom autograd functions whose forward and backward
 * passes work directly on contiguous float CPU memory, split into chunks of 16 batch rows by
 * forEachRowChunk. Each forward saves its contiguous input, and backward recomputes what it needs
 * from it. The public wrappers check device, type and shape with TORCH_CHECK before applying a
 * function. symmetricAsinh builds the same stage from ordinary libtorch operations, so autograd
 * derives its gradient.
 */
#include "trainer/elementwise_stages.h"

#include "trainer/kernel_threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace drux
{

namespace
{

// Batch rows per chunk of work.
constexpr int64_t kRowsPerChunk = 16;

// Folds the three channels of each row into one: channel 0 times channel 1, plus channel 2.
class ChannelProductSum : public torch::autograd::Function<ChannelProductSum>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* ctx, const torch::Tensor& input)
    {
        // contiguous makes the [B, 3, L] layout row-major, which the flat pointer arithmetic below
        // relies on: channel j of row b starts at (b * 3 + j) * L.
        const torch::Tensor c = input.contiguous();
        const int64_t batch = c.size(0);
        const int64_t length = c.size(2);
        torch::Tensor y = torch::empty({batch, 1, length}, c.options());
        const float* in = c.data_ptr<float>();
        float* out = y.data_ptr<float>();
        forEachRowChunk(batch, kRowsPerChunk,
                        [&](int64_t, int64_t first, int64_t last)
                        {
                            for (int64_t b = first; b < last; ++b)
                            {
                                // For L = 4, row 1 reads channel 0 at offset 12, channel 1 at 16
                                // and channel 2 at 20, and writes its output row at offset 4.
                                const float* c0 = in + b * 3 * length;
                                const float* c1 = c0 + length;
                                const float* c2 = c1 + length;
                                float* row = out + b * length;
                                for (int64_t i = 0; i < length; ++i)
                                {
                                    row[i] = c0[i] * c1[i] + c2[i];
                                }
                            }
                        });
        // Only the input is saved, since the gradients need c0 and c1 and never the output.
        ctx->save_for_backward({c});
        return y;
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* ctx,
                                                   torch::autograd::variable_list grads)
    {
        const torch::Tensor c = ctx->get_saved_variables()[0];
        // The incoming gradient may not be contiguous, so it is made contiguous to fit the flat
        // indexing.
        const torch::Tensor dy = grads[0].contiguous();
        const int64_t batch = c.size(0);
        const int64_t length = c.size(2);
        torch::Tensor dc = torch::empty_like(c);
        const float* in = c.data_ptr<float>();
        const float* gradient = dy.data_ptr<float>();
        float* out = dc.data_ptr<float>();
        forEachRowChunk(batch, kRowsPerChunk,
                        [&](int64_t, int64_t first, int64_t last)
                        {
                            for (int64_t b = first; b < last; ++b)
                            {
                                const float* c0 = in + b * 3 * length;
                                const float* c1 = c0 + length;
                                const float* g = gradient + b * length;
                                float* d0 = out + b * 3 * length;
                                float* d1 = d0 + length;
                                float* d2 = d1 + length;
                                for (int64_t i = 0; i < length; ++i)
                                {
                                    // The partial derivatives of c0 * c1 + c2 are c1, c0 and 1,
                                    // each scaled by the output gradient.
                                    d0[i] = g[i] * c1[i];
                                    d1[i] = g[i] * c0[i];
                                    d2[i] = g[i];
                                }
                            }
                        });
        return {dc};
    }
};

// log(x + sqrt(x x + 1)) as written cancels for negative x: below about
// -2896 the sum rounds to 0, the value to minus infinity and the gradient to
// NaN. The function is odd, so it runs on |x| and takes the sign of x: the
// same digits as the written formula for x >= 0, and no cancellation.
class InverseHyperbolicSine : public torch::autograd::Function<InverseHyperbolicSine>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* ctx, const torch::Tensor& input)
    {
        const torch::Tensor x = input.contiguous();
        torch::Tensor y = torch::empty_like(x);
        const int64_t rows = x.size(0);
        // Every element is handled alike, so the tensor is treated as rows times one flat length.
        // The max keeps the division defined for an empty batch: [0, 1, L] gives no rows and no
        // work.
        const int64_t length = x.numel() / std::max<int64_t>(rows, 1);
        const float* in = x.data_ptr<float>();
        float* out = y.data_ptr<float>();
        forEachRowChunk(rows, kRowsPerChunk,
                        [&](int64_t, int64_t first, int64_t last)
                        {
                            // A chunk of rows maps to one contiguous element range. With length
                            // 100, rows 16 to 32 cover elements 1600 to 3199.
                            for (int64_t i = first * length; i < last * length; ++i)
                            {
                                const float a = std::fabs(in[i]);
                                // copysign puts the sign back, so -x gives exactly the negated
                                // result of x, and -0.0 gives -0.0.
                                out[i] =
                                    std::copysign(std::log(a + std::sqrt(a * a + 1.0f)), in[i]);
                            }
                        });
        // The input is saved rather than the output, because backward recomputes the square root
        // from |x|.
        ctx->save_for_backward({x});
        return y;
    }

    // The chain rule through log, the sum, sqrt and the square of |x|, with
    // the three contributions added in the order autograd adds them (another
    // order gives other digits). The sign flips of x and of the result cancel.
    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* ctx,
                                                   torch::autograd::variable_list grads)
    {
        const torch::Tensor x = ctx->get_saved_variables()[0];
        const torch::Tensor dy = grads[0].contiguous();
        torch::Tensor dx = torch::empty_like(x);
        const int64_t rows = x.size(0);
        const int64_t length = x.numel() / std::max<int64_t>(rows, 1);
        const float* in = x.data_ptr<float>();
        const float* gradient = dy.data_ptr<float>();
        float* out = dx.data_ptr<float>();
        forEachRowChunk(rows, kRowsPerChunk,
                        [&](int64_t, int64_t first, int64_t last)
                        {
                            for (int64_t i = first * length; i < last * length; ++i)
                            {
                                const float a = std::fabs(in[i]);
                                const float root = std::sqrt(a * a + 1.0f);
                                // dSum is the gradient reaching a + root through the log. At x =
                                // 0, root is 1 and dSum equals the incoming gradient.
                                const float dSum = gradient[i] / (a + root);
                                const float dSquare = dSum / (2.0f * root);
                                // dSquare * a is the path through a * a inside the square root,
                                // counted once for each factor of a. Together with dSum this sums
                                // to gradient / root, the derivative 1 / sqrt(x x + 1); at x = 0
                                // both a terms vanish.
                                out[i] = (dSum + dSquare * a) + dSquare * a;
                            }
                        });
        return {dx};
    }
};

} // namespace

bool elementwiseStagesSupport(const torch::Tensor& x)
{
    // Only device and type are checked here; each wrapper adds its own shape rule.
    return x.device().is_cpu() && x.scalar_type() == torch::kFloat;
}

torch::Tensor channelProductSum(const torch::Tensor& c)
{
    // A mismatch throws with the actual sizes in the message, and nothing is computed.
    TORCH_CHECK(elementwiseStagesSupport(c) && c.dim() == 3 && c.size(1) == 3,
                "channelProductSum: input must be a float CPU tensor [B, 3, L], got ", c.sizes());
    return ChannelProductSum::apply(c);
}

torch::Tensor symmetricAsinh(const torch::Tensor& x)
{
    // where, not abs and sign: their derivatives are 0 at x = 0.
    const torch::Tensor negative = x < 0;
    // Mirrors negative values so that a is never negative, and the log form below never cancels.
    const torch::Tensor a = torch::where(negative, -x, x);
    const torch::Tensor s = torch::log(a + torch::sqrt(a * a + 1));
    // Each where passes gradient only to the branch it selected, so negative elements get the
    // negated derivative of the mirrored value.
    return torch::where(negative, -s, s);
}

torch::Tensor inverseHyperbolicSine(const torch::Tensor& x)
{
    // Any rank of one or more passes, because the kernels use only size(0) as the row count and
    // treat the rest as flat.
    TORCH_CHECK(elementwiseStagesSupport(x) && x.dim() >= 1,
                "inverseHyperbolicSine: input must be a float CPU tensor");
    return InverseHyperbolicSine::apply(x);
}

} // namespace drux
