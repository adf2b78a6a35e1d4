#include "fused_gru.h"

#include "chunk_threads.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace drux
{

namespace
{

constexpr int kHidden = kFusedGruHidden;
constexpr int kGates = 3 * kHidden;
// Batch elements run side by side in one chunk (the innermost loops run over
// them, so the compiler vectorises across the batch); small batches, as in
// the check render, run one element per chunk.
constexpr int kWideLanes = 16;
constexpr int kMinWideBatch = 8;
// Per-chunk weight gradients: dW_ih, dW_hh, db_ih, db_hh.
constexpr int kPartialSize = kGates + kGates * kHidden + kGates + kGates;

// ---- Activations, written so that loops over them vectorise ----

constexpr float kLog2e = 1.44269504088896341f;
constexpr float kLn2Hi = 0.693359375f;
constexpr float kLn2Lo = -2.12194440e-4f;
constexpr float kRoundShift = 12582912.0f; // 1.5 x 2^23: adding it rounds to an integer
constexpr int32_t kRoundShiftBits = 0x4B400000;

// max(v, low) as a bit select: GCC leaves a plain v < low ? low : v
// unvectorised under its default trapping-math rules. NaN passes through.
inline float atLeast(float v, float low)
{
    const int32_t mask = -static_cast<int32_t>(v < low);
    int32_t bits = 0;
    int32_t lowBits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    std::memcpy(&lowBits, &low, sizeof lowBits);
    bits = (bits & ~mask) | (lowBits & mask);
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// exp(v) = scale x (1 + m), with m = expm1 of the reduced argument, so that
// expm1 keeps its precision near 0. Arguments are clamped to the normal
// range; NaN passes through.
inline void expParts(float v, float& scale, float& m)
{
    v = -atLeast(-atLeast(v, -87.0f), -88.0f);
    const float shifted = v * kLog2e + kRoundShift;
    const float k = shifted - kRoundShift;
    int32_t bits = 0;
    std::memcpy(&bits, &shifted, sizeof bits);
    bits = (bits - kRoundShiftBits + 127) << 23;
    std::memcpy(&scale, &bits, sizeof scale);
    const float r = (v - k * kLn2Hi) - k * kLn2Lo;
    // Taylor series to r^7: below single-precision rounding for |r| <= ln 2 / 2.
    const float p =
        0.5f +
        r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 + r * (1.0f / 720 + r * (1.0f / 5040)))));
    m = r + r * r * p;
}

inline float sigmoidOf(float a)
{
    float scale = 0.0f;
    float m = 0.0f;
    expParts(-a, scale, m);
    return 1.0f / (1.0f + (scale + scale * m));
}

// tanh |a| = -expm1(-2|a|) / (2 + expm1(-2|a|)), exact near 0 as well.
inline float tanhOf(float a)
{
    float scale = 0.0f;
    float m = 0.0f;
    expParts(-2.0f * std::fabs(a), scale, m);
    const float em = scale * m + (scale - 1.0f);
    return std::copysign(-em / (2.0f + em), a);
}

// ---- Kernels over one chunk of batch elements ----

struct GruWeights
{
    float wih[kGates];
    float bih[kGates];
    float bhh[kGates];
    float whh[kGates * kHidden];  // row g, column k
    float whhT[kHidden * kGates]; // row k, column g
};

GruWeights copyWeights(const torch::Tensor& weightIh, const torch::Tensor& weightHh,
                       const c10::optional<torch::Tensor>& biasIh,
                       const c10::optional<torch::Tensor>& biasHh)
{
    GruWeights w{};
    const auto ih = weightIh.contiguous();
    const auto hh = weightHh.contiguous();
    std::copy_n(ih.data_ptr<float>(), kGates, w.wih);
    std::copy_n(hh.data_ptr<float>(), kGates * kHidden, w.whh);
    for (int g = 0; g < kGates; ++g)
    {
        for (int k = 0; k < kHidden; ++k)
        {
            w.whhT[k * kGates + g] = w.whh[g * kHidden + k];
        }
    }
    if (biasIh.has_value())
    {
        std::copy_n(biasIh->contiguous().data_ptr<float>(), kGates, w.bih);
    }
    if (biasHh.has_value())
    {
        std::copy_n(biasHh->contiguous().data_ptr<float>(), kGates, w.bhh);
    }
    return w;
}

// Shared views of one call's tensors, all row-major.
struct GruBuffers
{
    int64_t batch = 0;
    int64_t steps = 0;
    const float* x = nullptr;    // [B, T]
    const float* h0 = nullptr;   // [B, H]
    float* out = nullptr;        // [B, T, H]
    float* hN = nullptr;         // [B, H]
    const float* dOut = nullptr; // [B, T, H]
    const float* dhN = nullptr;  // [B, H]
    float* dx = nullptr;         // [B, T]
    float* dh0 = nullptr;        // [B, H]
    float* partials = nullptr;   // [chunks, kPartialSize]
};

// Rows of H values (one per batch element) to and from lanes [H][L];
// lanes past count hold zeros.
template <int L>
inline void loadLanes(const float* rows, int64_t stride, int64_t first, int64_t count, float* lanes)
{
    for (int k = 0; k < kHidden; ++k)
    {
        for (int l = 0; l < L; ++l)
        {
            lanes[k * L + l] = l < count ? rows[(first + l) * stride + k] : 0.0f;
        }
    }
}

template <int L>
inline void storeLanes(const float* lanes, int64_t stride, int64_t first, int64_t count,
                       float* rows)
{
    for (int64_t l = 0; l < count; ++l)
    {
        for (int k = 0; k < kHidden; ++k)
        {
            rows[(first + l) * stride + k] = lanes[k * L + l];
        }
    }
}

// The chunk's input as [T][L], zeros in unused lanes.
template <int L> std::vector<float> chunkInput(const GruBuffers& io, int64_t first, int64_t count)
{
    std::vector<float> xs(static_cast<size_t>(io.steps * L), 0.0f);
    for (int64_t l = 0; l < count; ++l)
    {
        const float* row = io.x + (first + l) * io.steps;
        for (int64_t t = 0; t < io.steps; ++t)
        {
            xs[t * L + l] = row[t];
        }
    }
    return xs;
}

// gh = W_hh h + b_hh. Both forms sum over k in the same order.
template <int L> inline void hiddenProduct(const GruWeights& w, const float* h, float* gh)
{
    if constexpr (L == 1)
    {
        for (int g = 0; g < kGates; ++g)
        {
            gh[g] = w.bhh[g];
        }
        for (int k = 0; k < kHidden; ++k)
        {
            const float hk = h[k];
            for (int g = 0; g < kGates; ++g)
            {
                gh[g] += w.whhT[k * kGates + g] * hk;
            }
        }
    }
    else
    {
        for (int g = 0; g < kGates; ++g)
        {
            float acc[L];
            for (int l = 0; l < L; ++l)
            {
                acc[l] = w.bhh[g];
            }
            for (int k = 0; k < kHidden; ++k)
            {
                const float wk = w.whh[g * kHidden + k];
                for (int l = 0; l < L; ++l)
                {
                    acc[l] += wk * h[k * L + l];
                }
            }
            for (int l = 0; l < L; ++l)
            {
                gh[g * L + l] = acc[l];
            }
        }
    }
}

// The gates of one step from input x [L] and state h [H][L]: rz holds r
// then z, n the new gate, gh the hidden products (gh's n rows are W_hn h +
// b_hn). The backward pass calls it again instead of storing the gates of
// every step, which keeps it free of a large per-batch workspace.
template <int L>
inline void stepGates(const GruWeights& w, const float* x, const float* h, float* rz, float* n,
                      float* gh)
{
    hiddenProduct<L>(w, h, gh);
    for (int g = 0; g < 2 * kHidden; ++g)
    {
        for (int l = 0; l < L; ++l)
        {
            rz[g * L + l] = sigmoidOf(w.wih[g] * x[l] + w.bih[g] + gh[g * L + l]);
        }
    }
    for (int k = 0; k < kHidden; ++k)
    {
        const int g = 2 * kHidden + k;
        for (int l = 0; l < L; ++l)
        {
            n[k * L + l] = tanhOf(w.wih[g] * x[l] + w.bih[g] + rz[k * L + l] * gh[g * L + l]);
        }
    }
}

template <int L> void forwardChunk(const GruWeights& w, const GruBuffers& io, int64_t chunk)
{
    const int64_t first = chunk * L;
    const int64_t count = std::min<int64_t>(L, io.batch - first);
    const int64_t steps = io.steps;
    const std::vector<float> xs = chunkInput<L>(io, first, count);

    alignas(64) float h[kHidden * L];
    alignas(64) float gh[kGates * L];
    alignas(64) float rz[2 * kHidden * L];
    alignas(64) float n[kHidden * L];
    loadLanes<L>(io.h0, kHidden, first, count, h);

    for (int64_t t = 0; t < steps; ++t)
    {
        stepGates<L>(w, xs.data() + t * L, h, rz, n, gh);
        for (int i = 0; i < kHidden * L; ++i)
        {
            const float z = rz[kHidden * L + i];
            h[i] = (h[i] - n[i]) * z + n[i];
        }
        storeLanes<L>(h, steps * kHidden, first, count, io.out + t * kHidden);
    }
    storeLanes<L>(h, kHidden, first, count, io.hN);
}

template <int L> void backwardChunk(const GruWeights& w, const GruBuffers& io, int64_t chunk)
{
    const int64_t first = chunk * L;
    const int64_t count = std::min<int64_t>(L, io.batch - first);
    const int64_t steps = io.steps;
    const int64_t rowStride = steps * kHidden;
    const std::vector<float> xs = chunkInput<L>(io, first, count);

    alignas(64) float dh[kHidden * L];
    alignas(64) float step[kHidden * L];
    alignas(64) float previous[kHidden * L];
    alignas(64) float gh[kGates * L];
    alignas(64) float rz[2 * kHidden * L];
    alignas(64) float n[kHidden * L];
    alignas(64) float dgi[kGates * L];
    alignas(64) float dgh[kGates * L];
    std::vector<float> dWih(kGates * L, 0.0f);
    std::vector<float> dBih(kGates * L, 0.0f);
    std::vector<float> dBhh(kGates * L, 0.0f);
    std::vector<float> dWhh(kGates * kHidden * L, 0.0f);
    loadLanes<L>(io.dhN, kHidden, first, count, dh);

    for (int64_t t = steps - 1; t >= 0; --t)
    {
        loadLanes<L>(io.dOut + t * kHidden, rowStride, first, count, step);
        for (int i = 0; i < kHidden * L; ++i)
        {
            dh[i] += step[i];
        }
        if (t > 0)
        {
            loadLanes<L>(io.out + (t - 1) * kHidden, rowStride, first, count, previous);
        }
        else
        {
            loadLanes<L>(io.h0, kHidden, first, count, previous);
        }
        const float* x = xs.data() + t * L;
        stepGates<L>(w, x, previous, rz, n, gh);
        const float* r = rz;
        const float* z = rz + kHidden * L;
        const float* hn = gh + 2 * kHidden * L;

        // h' = (h - n) z + n, n = tanh(a_n), a_n = i_n + r hn, r and z sigmoids.
        for (int i = 0; i < kHidden * L; ++i)
        {
            const float dn = dh[i] * (1.0f - z[i]);
            const float dz = dh[i] * (previous[i] - n[i]);
            const float dan = dn * (1.0f - n[i] * n[i]);
            const float dar = dan * hn[i] * r[i] * (1.0f - r[i]);
            const float daz = dz * z[i] * (1.0f - z[i]);
            dgi[i] = dar;
            dgi[kHidden * L + i] = daz;
            dgi[2 * kHidden * L + i] = dan;
            dgh[i] = dar;
            dgh[kHidden * L + i] = daz;
            dgh[2 * kHidden * L + i] = dan * r[i];
            step[i] = dh[i] * z[i];
        }

        if (io.dx)
        {
            alignas(64) float sum[L];
            for (int l = 0; l < L; ++l)
            {
                sum[l] = 0.0f;
            }
            for (int g = 0; g < kGates; ++g)
            {
                for (int l = 0; l < L; ++l)
                {
                    sum[l] += w.wih[g] * dgi[g * L + l];
                }
            }
            for (int64_t l = 0; l < count; ++l)
            {
                io.dx[(first + l) * steps + t] = sum[l];
            }
        }

        for (int g = 0; g < kGates; ++g)
        {
            for (int l = 0; l < L; ++l)
            {
                dWih[g * L + l] += dgi[g * L + l] * x[l];
                dBih[g * L + l] += dgi[g * L + l];
                dBhh[g * L + l] += dgh[g * L + l];
            }
            for (int k = 0; k < kHidden; ++k)
            {
                for (int l = 0; l < L; ++l)
                {
                    dWhh[(g * kHidden + k) * L + l] += dgh[g * L + l] * previous[k * L + l];
                }
            }
        }

        // dh = dh z + W_hh^T dgh, summed over g in the same order in both forms.
        if constexpr (L == 1)
        {
            for (int k = 0; k < kHidden; ++k)
            {
                dh[k] = step[k];
            }
            for (int g = 0; g < kGates; ++g)
            {
                const float d = dgh[g];
                for (int k = 0; k < kHidden; ++k)
                {
                    dh[k] += w.whh[g * kHidden + k] * d;
                }
            }
        }
        else
        {
            for (int k = 0; k < kHidden; ++k)
            {
                float acc[L];
                for (int l = 0; l < L; ++l)
                {
                    acc[l] = step[k * L + l];
                }
                for (int g = 0; g < kGates; ++g)
                {
                    const float wk = w.whh[g * kHidden + k];
                    for (int l = 0; l < L; ++l)
                    {
                        acc[l] += wk * dgh[g * L + l];
                    }
                }
                for (int l = 0; l < L; ++l)
                {
                    dh[k * L + l] = acc[l];
                }
            }
        }
    }
    storeLanes<L>(dh, kHidden, first, count, io.dh0);

    // Unused lanes carry zeros all the way, so summing every lane is exact.
    float* partial = io.partials + chunk * kPartialSize;
    auto reduce = [](const std::vector<float>& lanes, float* into)
    {
        for (size_t i = 0; i < lanes.size() / L; ++i)
        {
            float sum = 0.0f;
            for (int l = 0; l < L; ++l)
            {
                sum += lanes[i * L + l];
            }
            into[i] = sum;
        }
    };
    reduce(dWih, partial);
    reduce(dWhh, partial + kGates);
    reduce(dBih, partial + kGates + kGates * kHidden);
    reduce(dBhh, partial + 2 * kGates + kGates * kHidden);
}

int lanesForBatch(int64_t batch)
{
    return batch >= kMinWideBatch ? kWideLanes : 1;
}

int64_t chunkCount(int64_t batch, int lanes)
{
    return (batch + lanes - 1) / lanes;
}

class FusedGruFunction : public torch::autograd::Function<FusedGruFunction>
{
public:
    static torch::autograd::variable_list
    forward(torch::autograd::AutogradContext* ctx, const torch::Tensor& input,
            const torch::Tensor& h0, const torch::Tensor& weightIh, const torch::Tensor& weightHh,
            const c10::optional<torch::Tensor>& biasIh, const c10::optional<torch::Tensor>& biasHh)
    {
        const int64_t batch = input.size(0);
        const int64_t steps = input.size(1);
        const int lanes = lanesForBatch(batch);
        const GruWeights w = copyWeights(weightIh, weightHh, biasIh, biasHh);
        const auto floats = input.options();

        const torch::Tensor x = input.contiguous();
        const torch::Tensor start = h0.contiguous();
        torch::Tensor output = torch::empty({batch, steps, kHidden}, floats);
        torch::Tensor last = torch::empty({1, batch, kHidden}, floats);

        GruBuffers io;
        io.batch = batch;
        io.steps = steps;
        io.x = x.data_ptr<float>();
        io.h0 = start.data_ptr<float>();
        io.out = output.data_ptr<float>();
        io.hN = last.data_ptr<float>();
        if (lanes == kWideLanes)
        {
            forEachChunk(chunkCount(batch, lanes),
                         [&](int64_t c) { forwardChunk<kWideLanes>(w, io, c); });
        }
        else
        {
            forEachChunk(chunkCount(batch, lanes), [&](int64_t c) { forwardChunk<1>(w, io, c); });
        }

        // The output sequence holds every state; the backward pass
        // recomputes the gates from it.
        ctx->save_for_backward({x, start, weightIh, weightHh, biasIh.value_or(torch::Tensor()),
                                biasHh.value_or(torch::Tensor()), output});
        return {output, last};
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* ctx,
                                                   torch::autograd::variable_list grads)
    {
        const auto saved = ctx->get_saved_variables();
        const torch::Tensor& x = saved[0];
        const torch::Tensor& start = saved[1];
        const torch::Tensor& weightIh = saved[2];
        const torch::Tensor& weightHh = saved[3];
        const bool hasBias = saved[4].defined();
        const torch::Tensor& output = saved[6];

        const int64_t batch = x.size(0);
        const int64_t steps = x.size(1);
        const int lanes = lanesForBatch(batch);
        const int64_t chunks = chunkCount(batch, lanes);
        const GruWeights w = copyWeights(
            weightIh, weightHh, hasBias ? c10::optional<torch::Tensor>(saved[4]) : c10::nullopt,
            hasBias ? c10::optional<torch::Tensor>(saved[5]) : c10::nullopt);
        const auto floats = x.options();

        // Unused outputs arrive as zeros (materialised by the autograd node).
        const torch::Tensor dOut = grads[0].contiguous();
        const torch::Tensor dhN = grads[1].contiguous();
        torch::Tensor dx = torch::empty({batch, steps}, floats);
        torch::Tensor dh0 = torch::empty({1, batch, kHidden}, floats);
        torch::Tensor partials = torch::empty({chunks, kPartialSize}, floats);

        GruBuffers io;
        io.batch = batch;
        io.steps = steps;
        io.x = x.data_ptr<float>();
        io.h0 = start.data_ptr<float>();
        io.out = output.data_ptr<float>();
        io.dOut = dOut.data_ptr<float>();
        io.dhN = dhN.data_ptr<float>();
        io.dx = dx.data_ptr<float>();
        io.dh0 = dh0.data_ptr<float>();
        io.partials = partials.data_ptr<float>();
        if (lanes == kWideLanes)
        {
            forEachChunk(chunks, [&](int64_t c) { backwardChunk<kWideLanes>(w, io, c); });
        }
        else
        {
            forEachChunk(chunks, [&](int64_t c) { backwardChunk<1>(w, io, c); });
        }

        // Chunks are summed in a fixed order, so a result does not depend on
        // the thread count.
        torch::Tensor total = torch::zeros({kPartialSize}, floats);
        float* sum = total.data_ptr<float>();
        const float* partial = partials.data_ptr<float>();
        for (int64_t c = 0; c < chunks; ++c)
        {
            for (int i = 0; i < kPartialSize; ++i)
            {
                sum[i] += partial[c * kPartialSize + i];
            }
        }
        torch::Tensor dWih = total.narrow(0, 0, kGates).reshape(weightIh.sizes()).clone();
        torch::Tensor dWhh =
            total.narrow(0, kGates, kGates * kHidden).reshape(weightHh.sizes()).clone();
        torch::Tensor dBih;
        torch::Tensor dBhh;
        if (hasBias)
        {
            dBih = total.narrow(0, kGates + kGates * kHidden, kGates).clone();
            dBhh = total.narrow(0, 2 * kGates + kGates * kHidden, kGates).clone();
        }
        return {dx.reshape({batch, steps, 1}), dh0, dWih, dWhh, dBih, dBhh};
    }
};

void checkShapes(const torch::Tensor& input, const torch::Tensor& h0, const torch::Tensor& weightIh,
                 const torch::Tensor& weightHh, const torch::Tensor& biasIh,
                 const torch::Tensor& biasHh)
{
    TORCH_CHECK(input.dim() == 3 && input.size(2) == 1, "fusedGru: input must be [B, T, 1], got ",
                input.sizes());
    TORCH_CHECK(h0.dim() == 3 && h0.size(0) == 1 && h0.size(1) == input.size(0) &&
                    h0.size(2) == kHidden,
                "fusedGru: state must be [1, B, 16], got ", h0.sizes());
    TORCH_CHECK(weightIh.dim() == 2 && weightIh.size(0) == kGates && weightIh.size(1) == 1,
                "fusedGru: weight_ih must be [48, 1], got ", weightIh.sizes());
    TORCH_CHECK(weightHh.dim() == 2 && weightHh.size(0) == kGates && weightHh.size(1) == kHidden,
                "fusedGru: weight_hh must be [48, 16], got ", weightHh.sizes());
    TORCH_CHECK(biasIh.defined() == biasHh.defined(),
                "fusedGru: both biases or neither must be given");
    for (const torch::Tensor* bias : {&biasIh, &biasHh})
    {
        TORCH_CHECK(!bias->defined() || (bias->dim() == 1 && bias->size(0) == kGates),
                    "fusedGru: biases must be [48], got ", bias->sizes());
    }
    for (const torch::Tensor* t : {&input, &h0, &weightIh, &weightHh, &biasIh, &biasHh})
    {
        TORCH_CHECK(!t->defined() || (t->device().is_cpu() && t->scalar_type() == torch::kFloat),
                    "fusedGru: tensors must be float tensors on the CPU");
    }
}

} // namespace

bool fusedGruSupports(const torch::Tensor& input, const torch::Tensor& weightHh)
{
    return input.device().is_cpu() && input.scalar_type() == torch::kFloat &&
           weightHh.device().is_cpu() && weightHh.scalar_type() == torch::kFloat &&
           weightHh.dim() == 2 && weightHh.size(1) == kHidden;
}

std::pair<torch::Tensor, torch::Tensor>
fusedGru(const torch::Tensor& input, const torch::Tensor& h0, const torch::Tensor& weightIh,
         const torch::Tensor& weightHh, const torch::Tensor& biasIh, const torch::Tensor& biasHh)
{
    checkShapes(input, h0, weightIh, weightHh, biasIh, biasHh);
    const auto optionalIh = biasIh.defined() ? c10::optional<torch::Tensor>(biasIh) : c10::nullopt;
    const auto optionalHh = biasHh.defined() ? c10::optional<torch::Tensor>(biasHh) : c10::nullopt;
    auto outputs = FusedGruFunction::apply(input, h0, weightIh, weightHh, optionalIh, optionalHh);
    return {outputs[0], outputs[1]};
}

} // namespace drux
