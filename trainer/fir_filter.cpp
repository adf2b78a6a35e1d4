// The inner loops are written as multiply-adds over float vectors; let the
// compiler fuse them (C++17 mode otherwise forbids the contraction).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=fast")
#endif

#include "trainer/fir_filter.h"

#include "trainer/kernel_threads.h"
#include "trainer/vector_math.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace drux
{

namespace
{

// Outputs kept in registers while the taps run past them.
constexpr int kBlockVectors = 6; // correlateRow's tail switch goes up to this
constexpr int64_t kBlock = kFloatsLanes * kBlockVectors;
// Batch rows per unit of work. Fixed, so the weight gradient's summation
// order, and thus its value, does not depend on the thread count.
constexpr int64_t kRowsPerChunk = 8;

int64_t roundUp(int64_t n)
{
    return (n + kFloatsLanes - 1) / kFloatsLanes * kFloatsLanes;
}

// y[i] = sum_k w[k] x[i + k] for i < N * kFloatsLanes.
template <int N>
__attribute__((always_inline)) inline void correlateBlock(const float* x, const float* w,
                                                          int64_t taps, float* y)
{
    Floats acc[N];
    for (int i = 0; i < N; ++i)
    {
        acc[i] = Floats{};
    }
    for (int64_t k = 0; k < taps; ++k)
    {
        const Floats wk = Floats{} + w[k];
        const float* xk = x + k;
        for (int i = 0; i < N; ++i)
        {
            Floats v;
            std::memcpy(&v, xk + i * kFloatsLanes, sizeof v);
            acc[i] += wk * v;
        }
    }
    for (int i = 0; i < N; ++i)
    {
        std::memcpy(y + i * kFloatsLanes, &acc[i], sizeof acc[i]);
    }
}

// y[t] = sum_k w[k] x[t + k] for t < outputs, k < taps, computed in whole
// vectors: x must be readable up to roundUp(outputs) + taps - 1 and y
// writable up to roundUp(outputs).
DRUX_KERNEL_TARGETS void correlateRow(const float* x, const float* w, int64_t taps, float* y,
                                   int64_t outputs)
{
    int64_t t = 0;
    for (; t + kBlock < outputs; t += kBlock)
    {
        correlateBlock<kBlockVectors>(x + t, w, taps, y + t);
    }
    // The rest: up to a whole block, in as many vectors as it needs.
    switch ((outputs - t + kFloatsLanes - 1) / kFloatsLanes)
    {
    case 6:
        correlateBlock<6>(x + t, w, taps, y + t);
        break;
    case 5:
        correlateBlock<5>(x + t, w, taps, y + t);
        break;
    case 4:
        correlateBlock<4>(x + t, w, taps, y + t);
        break;
    case 3:
        correlateBlock<3>(x + t, w, taps, y + t);
        break;
    case 2:
        correlateBlock<2>(x + t, w, taps, y + t);
        break;
    case 1:
        correlateBlock<1>(x + t, w, taps, y + t);
        break;
    default:
        break;
    }
}

// Shared views of one call's tensors, all row-major.
struct FirBuffers
{
    int64_t batch = 0;
    int64_t outChannels = 0;
    int64_t taps = 0;
    int64_t length = 0;               // input samples per row
    int64_t outputs = 0;              // length - taps + 1
    const float* x = nullptr;         // [B, L]
    const float* w = nullptr;         // [O, K]
    float* y = nullptr;               // [B, O, T]
    const float* dy = nullptr;        // [B, O, T]
    float* dx = nullptr;              // [B, L]
    float* partials = nullptr;        // [chunks, O * K]
    const float* wReversed = nullptr; // [O, K], each row back to front
};

// Rows [first, last) of the batch.
void forwardChunk(const FirBuffers& io, int64_t first, int64_t last)
{
    std::vector<float> row(static_cast<size_t>(roundUp(io.outputs) + io.taps - 1), 0.0f);
    std::vector<float> out(static_cast<size_t>(roundUp(io.outputs)));
    for (int64_t b = first; b < last; ++b)
    {
        std::copy_n(io.x + b * io.length, io.length, row.data());
        for (int64_t o = 0; o < io.outChannels; ++o)
        {
            correlateRow(row.data(), io.w + o * io.taps, io.taps, out.data(), io.outputs);
            std::copy_n(out.data(), io.outputs, io.y + (b * io.outChannels + o) * io.outputs);
        }
    }
}

// dx[s] = sum_o sum_k w[o, k] dy[o, s - k]: the output gradient padded with
// taps - 1 zeros each side, correlated with the reversed kernel.
void inputGradientChunk(const FirBuffers& io, int64_t first, int64_t last)
{
    const int64_t lead = io.taps - 1;
    std::vector<float> padded(static_cast<size_t>(roundUp(io.length) + io.taps - 1), 0.0f);
    std::vector<float> sum(static_cast<size_t>(roundUp(io.length)));
    for (int64_t b = first; b < last; ++b)
    {
        float* dx = io.dx + b * io.length;
        for (int64_t o = 0; o < io.outChannels; ++o)
        {
            std::copy_n(io.dy + (b * io.outChannels + o) * io.outputs, io.outputs,
                        padded.data() + lead);
            correlateRow(padded.data(), io.wReversed + o * io.taps, io.taps, sum.data(), io.length);
            if (o == 0)
            {
                std::copy_n(sum.data(), io.length, dx);
            }
            else
            {
                for (int64_t s = 0; s < io.length; ++s)
                {
                    dx[s] += sum[s];
                }
            }
        }
    }
}

// dw[o, k] = sum_b sum_t dy[b, o, t] x[b, t + k]: the input correlated with
// the output gradient, summed over the chunk's rows in order into the
// chunk's slot of the partials.
void weightGradientChunk(const FirBuffers& io, int64_t chunk, int64_t first, int64_t last)
{
    std::vector<float> row(static_cast<size_t>(roundUp(io.taps) + io.outputs - 1), 0.0f);
    std::vector<float> product(static_cast<size_t>(roundUp(io.taps)));
    float* partial = io.partials + chunk * io.outChannels * io.taps;
    std::fill_n(partial, io.outChannels * io.taps, 0.0f);
    for (int64_t b = first; b < last; ++b)
    {
        std::copy_n(io.x + b * io.length, io.length, row.data());
        for (int64_t o = 0; o < io.outChannels; ++o)
        {
            correlateRow(row.data(), io.dy + (b * io.outChannels + o) * io.outputs, io.outputs,
                         product.data(), io.taps);
            float* into = partial + o * io.taps;
            for (int64_t k = 0; k < io.taps; ++k)
            {
                into[k] += product[k];
            }
        }
    }
}

class FirFilterFunction : public torch::autograd::Function<FirFilterFunction>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* ctx, const torch::Tensor& input,
                                 const torch::Tensor& weight)
    {
        const torch::Tensor x = input.contiguous();
        const torch::Tensor w = weight.contiguous();
        FirBuffers io;
        io.batch = x.size(0);
        io.length = x.size(2);
        io.outChannels = w.size(0);
        io.taps = w.size(2);
        io.outputs = io.length - io.taps + 1;
        torch::Tensor y = torch::empty({io.batch, io.outChannels, io.outputs}, x.options());
        io.x = x.data_ptr<float>();
        io.w = w.data_ptr<float>();
        io.y = y.data_ptr<float>();
        forEachRowChunk(io.batch, kRowsPerChunk,
                        [&](int64_t, int64_t first, int64_t last)
                        { forwardChunk(io, first, last); });
        ctx->save_for_backward({x, w});
        return y;
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* ctx,
                                                   torch::autograd::variable_list grads)
    {
        const auto saved = ctx->get_saved_variables();
        const torch::Tensor& x = saved[0];
        const torch::Tensor& w = saved[1];
        const torch::Tensor dy = grads[0].contiguous();

        FirBuffers io;
        io.batch = x.size(0);
        io.length = x.size(2);
        io.outChannels = w.size(0);
        io.taps = w.size(2);
        io.outputs = io.length - io.taps + 1;
        io.x = x.data_ptr<float>();
        io.w = w.data_ptr<float>();
        io.dy = dy.data_ptr<float>();

        torch::Tensor dx;
        if (ctx->needs_input_grad(0))
        {
            dx = torch::empty({io.batch, 1, io.length}, x.options());
            const torch::Tensor reversed = w.flip({2}).contiguous();
            io.dx = dx.data_ptr<float>();
            io.wReversed = reversed.data_ptr<float>();
            forEachRowChunk(io.batch, kRowsPerChunk,
                            [&](int64_t, int64_t first, int64_t last)
                            { inputGradientChunk(io, first, last); });
        }

        torch::Tensor dw;
        if (ctx->needs_input_grad(1))
        {
            const int64_t chunks = rowChunkCount(io.batch, kRowsPerChunk);
            const int64_t size = io.outChannels * io.taps;
            torch::Tensor partials =
                torch::empty({std::max<int64_t>(chunks, 1), size}, x.options());
            io.partials = partials.data_ptr<float>();
            forEachRowChunk(io.batch, kRowsPerChunk,
                            [&](int64_t chunk, int64_t first, int64_t last)
                            { weightGradientChunk(io, chunk, first, last); });
            dw = torch::empty({io.outChannels, 1, io.taps}, x.options());
            sumChunkPartials(io.partials, chunks, size, dw.data_ptr<float>());
        }
        return {dx, dw};
    }
};

void checkShapes(const torch::Tensor& input, const torch::Tensor& weight)
{
    TORCH_CHECK(input.defined() && weight.defined(), "firFilter: input and weight must be given");
    TORCH_CHECK(input.device().is_cpu() && input.scalar_type() == torch::kFloat &&
                    weight.device().is_cpu() && weight.scalar_type() == torch::kFloat,
                "firFilter: tensors must be float tensors on the CPU");
    TORCH_CHECK(input.dim() == 3 && input.size(1) == 1, "firFilter: input must be [B, 1, L], got ",
                input.sizes());
    TORCH_CHECK(weight.dim() == 3 && weight.size(0) >= 1 && weight.size(1) == 1 &&
                    weight.size(2) >= 1,
                "firFilter: weight must be [O, 1, K] with O, K >= 1, got ", weight.sizes());
    TORCH_CHECK(input.size(2) >= weight.size(2), "firFilter: input of ", input.size(2),
                " samples is shorter than the kernel of ", weight.size(2), " taps");
}

} // namespace

bool firFilterSupports(const torch::Tensor& input, const torch::Tensor& weight)
{
    return input.device().is_cpu() && input.scalar_type() == torch::kFloat &&
           weight.device().is_cpu() && weight.scalar_type() == torch::kFloat;
}

torch::Tensor firFilter(const torch::Tensor& input, const torch::Tensor& weight)
{
    checkShapes(input, weight);
    return FirFilterFunction::apply(input, weight);
}

} // namespace drux
