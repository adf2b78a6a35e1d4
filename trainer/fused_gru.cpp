// The inner loops are written as multiply-adds over float vectors; let the
// compiler fuse them (C++17 mode otherwise forbids the contraction).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=fast")
#endif

#include "trainer/fused_gru.h"

#include "trainer/kernel_threads.h"
#include "trainer/vector_math.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace drux
{

namespace
{

constexpr int kHidden = kFusedGruHidden;
constexpr int kGates = 3 * kHidden;
// From this batch size on, a chunk runs 16 batch elements side by side, one
// per vector lane; smaller batches, as in the check render, run one element
// per chunk, with the loops over the gates vectorised instead.
constexpr int kMinWideBatch = 8;
// Per-chunk weight gradients, in this order: dW_ih, dW_hh, db_ih, db_hh, dW_out.
constexpr int kWihAt = 0;
constexpr int kWhhAt = kWihAt + kGates;
constexpr int kBihAt = kWhhAt + kGates * kHidden;
constexpr int kBhhAt = kBihAt + kGates;
constexpr int kOutAt = kBhhAt + kGates;
constexpr int kPartialSize = kOutAt + kHidden;
// Steps ahead that the backward pass fetches saved states.
constexpr int kPrefetchSteps = 4;
// Steps whose hidden-weight gradients the backward pass adds up at once.
constexpr int kGradientBlock = 8;

// A chunk's values are float (one batch element) or Floats (16 of them).
template <typename T> constexpr int lanesOf()
{
    return std::is_same<T, float>::value ? 1 : kFloatsLanes;
}

inline float laneOf(float v, int)
{
    return v;
}

inline float laneOf(const Floats& v, int l)
{
    return v[l];
}

inline void setLane(float& v, int, float value)
{
    v = value;
}

inline void setLane(Floats& v, int l, float value)
{
    v[l] = value;
}

struct GruWeights
{
    float wih[kGates];
    float bih[kGates];
    float bhh[kGates];
    float whh[kGates * kHidden];  // row g, column k
    float whhT[kHidden * kGates]; // row k, column g
    float out[kHidden];
    float stateLimit; // bound on each hidden state's gradient
};

GruWeights copyWeights(const torch::Tensor& weightIh, const torch::Tensor& weightHh,
                       const torch::Tensor& readout, const torch::Tensor& biasIh,
                       const torch::Tensor& biasHh)
{
    GruWeights w{};
    std::copy_n(weightIh.contiguous().data_ptr<float>(), kGates, w.wih);
    std::copy_n(weightHh.contiguous().data_ptr<float>(), kGates * kHidden, w.whh);
    std::copy_n(readout.contiguous().data_ptr<float>(), kHidden, w.out);
    for (int g = 0; g < kGates; ++g)
    {
        for (int k = 0; k < kHidden; ++k)
        {
            w.whhT[k * kGates + g] = w.whh[g * kHidden + k];
        }
    }
    if (biasIh.defined())
    {
        std::copy_n(biasIh.contiguous().data_ptr<float>(), kGates, w.bih);
        std::copy_n(biasHh.contiguous().data_ptr<float>(), kGates, w.bhh);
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
    float* y = nullptr;          // [B, T]
    float* hN = nullptr;         // [B, H]
    float* states = nullptr;     // [chunks, T, H, lanes]: the state after every step
    const float* dy = nullptr;   // [B, T]
    const float* dhN = nullptr;  // [B, H]
    float* dx = nullptr;         // [B, T]
    float* dh0 = nullptr;        // [B, H]
    float* partials = nullptr;   // [chunks, kPartialSize]
};

// The chunk's rows of a [B, T] tensor as one value per step; unused lanes hold zeros.
template <typename T>
void gatherSteps(const float* rows, int64_t steps, int64_t first, int64_t count,
                 AlignedValues<T>& values)
{
    for (int64_t l = 0; l < count; ++l)
    {
        const float* row = rows + (first + l) * steps;
        for (int64_t t = 0; t < steps; ++t)
        {
            setLane(values[t], static_cast<int>(l), row[t]);
        }
    }
}

template <typename T>
void scatterSteps(const AlignedValues<T>& values, int64_t steps, int64_t first, int64_t count,
                  float* rows)
{
    for (int64_t l = 0; l < count; ++l)
    {
        float* row = rows + (first + l) * steps;
        for (int64_t t = 0; t < steps; ++t)
        {
            row[t] = laneOf(values[t], static_cast<int>(l));
        }
    }
}

// The chunk's rows of a [B, H] tensor as h[H]; unused lanes hold zeros.
template <typename T> void gatherState(const float* rows, int64_t first, int64_t count, T* h)
{
    for (int k = 0; k < kHidden; ++k)
    {
        h[k] = T{};
    }
    for (int64_t l = 0; l < count; ++l)
    {
        for (int k = 0; k < kHidden; ++k)
        {
            setLane(h[k], static_cast<int>(l), rows[(first + l) * kHidden + k]);
        }
    }
}

template <typename T> void scatterState(const T* h, int64_t first, int64_t count, float* rows)
{
    for (int64_t l = 0; l < count; ++l)
    {
        for (int k = 0; k < kHidden; ++k)
        {
            rows[(first + l) * kHidden + k] = laneOf(h[k], static_cast<int>(l));
        }
    }
}

template <typename T> T* chunkStates(const GruBuffers& io, int64_t chunk)
{
    return reinterpret_cast<T*>(io.states) + chunk * io.steps * kHidden;
}

// gh = W_hh h + b_hh.
template <typename T> inline void hiddenProduct(const GruWeights& w, const T* h, T* gh)
{
    if constexpr (std::is_same<T, float>::value)
    {
        // One element: vectorised over the gates.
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
        // Eight gates at a time: eight independent sums keep the
        // multiply-add units busy while each sum waits for its previous term.
        constexpr int kBlock = 8;
        for (int g0 = 0; g0 < kGates; g0 += kBlock)
        {
            T acc[kBlock];
            for (int j = 0; j < kBlock; ++j)
            {
                acc[j] = T{} + w.bhh[g0 + j];
            }
            for (int k = 0; k < kHidden; ++k)
            {
                const T hk = h[k];
                for (int j = 0; j < kBlock; ++j)
                {
                    acc[j] += w.whh[(g0 + j) * kHidden + k] * hk;
                }
            }
            for (int j = 0; j < kBlock; ++j)
            {
                gh[g0 + j] = acc[j];
            }
        }
    }
}

// The gates of one step from input x and state h: rz holds r then z, n the
// new gate, gh the hidden products (gh's n rows are W_hn h + b_hn). The
// backward pass calls it again instead of storing the gates of every step,
// which keeps it free of a large per-batch workspace.
template <typename T>
inline void stepGates(const GruWeights& w, T x, const T* h, T* rz, T* n, T* gh)
{
    hiddenProduct<T>(w, h, gh);
    for (int g = 0; g < 2 * kHidden; ++g)
    {
        rz[g] = sigmoidOf<T>(w.wih[g] * x + w.bih[g] + gh[g]);
    }
    for (int k = 0; k < kHidden; ++k)
    {
        const int g = 2 * kHidden + k;
        n[k] = tanhOf<T>(w.wih[g] * x + w.bih[g] + rz[k] * gh[g]);
    }
}

template <typename T> void forwardChunk(const GruWeights& w, const GruBuffers& io, int64_t chunk)
{
    const RowChunk rows = rowChunk(chunk, io.batch, lanesOf<T>());
    const int64_t first = rows.first;
    const int64_t count = rows.last - rows.first;
    const int64_t steps = io.steps;
    AlignedValues<T> xs(static_cast<size_t>(steps));
    AlignedValues<T> ys(static_cast<size_t>(steps));
    gatherSteps<T>(io.x, steps, first, count, xs);
    T* states = chunkStates<T>(io, chunk);

    T h[kHidden];
    T gh[kGates];
    T rz[2 * kHidden];
    T n[kHidden];
    gatherState<T>(io.h0, first, count, h);
    for (int64_t t = 0; t < steps; ++t)
    {
        stepGates<T>(w, xs[t], h, rz, n, gh);
        T y = T{};
        for (int k = 0; k < kHidden; ++k)
        {
            h[k] = (h[k] - n[k]) * rz[kHidden + k] + n[k];
            states[t * kHidden + k] = h[k];
            y += w.out[k] * h[k];
        }
        ys[t] = y;
    }
    scatterSteps<T>(ys, steps, first, count, io.y);
    scatterState<T>(h, first, count, io.hN);
}

// sums[g, k] += sum over s of gates[s, g] x states[s][k], for a block of steps.
template <typename T>
inline void addOuterProducts(const T* gates, const T* const* states, T* sums)
{
    for (int g = 0; g < kGates; ++g)
    {
        T d[kGradientBlock];
        for (int s = 0; s < kGradientBlock; ++s)
        {
            d[s] = gates[s * kGates + g];
        }
        for (int k = 0; k < kHidden; ++k)
        {
            T acc = sums[g * kHidden + k];
            for (int s = 0; s < kGradientBlock; ++s)
            {
                acc += d[s] * states[s][k];
            }
            sums[g * kHidden + k] = acc;
        }
    }
}

template <typename T> void backwardChunk(const GruWeights& w, const GruBuffers& io, int64_t chunk)
{
    const RowChunk rows = rowChunk(chunk, io.batch, lanesOf<T>());
    const int64_t first = rows.first;
    const int64_t count = rows.last - rows.first;
    const int64_t steps = io.steps;
    AlignedValues<T> xs(static_cast<size_t>(steps));
    AlignedValues<T> dys(static_cast<size_t>(steps));
    AlignedValues<T> dxs(static_cast<size_t>(steps));
    gatherSteps<T>(io.x, steps, first, count, xs);
    gatherSteps<T>(io.dy, steps, first, count, dys);
    const T* states = chunkStates<T>(io, chunk);
    // Gradient sums per lane, laid out as the partials.
    AlignedValues<T> sums(kPartialSize);
    T* dWih = sums.data() + kWihAt;
    T* dWhh = sums.data() + kWhhAt;
    T* dBih = sums.data() + kBihAt;
    T* dBhh = sums.data() + kBhhAt;
    T* dOut = sums.data() + kOutAt;

    AlignedValues<T> blockGates(kGradientBlock * kGates);
    const T* blockStates[kGradientBlock];
    int filled = 0;
    T zeros[kHidden] = {};

    T dh[kHidden];
    T start[kHidden];
    T gh[kGates];
    T rz[2 * kHidden];
    T n[kHidden];
    T dgi[kGates];
    T dgh[kGates];
    T carry[kHidden];
    gatherState<T>(io.dhN, first, count, dh);
    gatherState<T>(io.h0, first, count, start);

    for (int64_t t = steps - 1; t >= 0; --t)
    {
        const T dy = dys[t];
        const T* current = states + t * kHidden;
        const T* previous = t > 0 ? states + (t - 1) * kHidden : start;
        // The states were written long before and are read back to front,
        // which the processor does not foresee: fetch them a few steps ahead.
        if (t >= kPrefetchSteps)
        {
            const char* ahead = reinterpret_cast<const char*>(current - kPrefetchSteps * kHidden);
            for (size_t b = 0; b < kHidden * sizeof(T); b += 64)
            {
                __builtin_prefetch(ahead + b);
            }
        }
        for (int k = 0; k < kHidden; ++k)
        {
            dh[k] += w.out[k] * dy;
            dOut[k] += dy * current[k];
            dh[k] = -vector_math_detail::atLeast(-vector_math_detail::atLeast(dh[k], -w.stateLimit),
                                                 -w.stateLimit);
        }

        const T x = xs[t];
        stepGates<T>(w, x, previous, rz, n, gh);
        const T* r = rz;
        const T* z = rz + kHidden;
        const T* hn = gh + 2 * kHidden;

        // h' = (h - n) z + n, n = tanh(a_n), a_n = i_n + r hn, r and z sigmoids.
        for (int i = 0; i < kHidden; ++i)
        {
            const T dn = dh[i] * (1.0f - z[i]);
            const T dz = dh[i] * (previous[i] - n[i]);
            const T dan = dn * (1.0f - n[i] * n[i]);
            const T dar = dan * hn[i] * r[i] * (1.0f - r[i]);
            const T daz = dz * z[i] * (1.0f - z[i]);
            dgi[i] = dar;
            dgi[kHidden + i] = daz;
            dgi[2 * kHidden + i] = dan;
            dgh[i] = dar;
            dgh[kHidden + i] = daz;
            dgh[2 * kHidden + i] = dan * r[i];
            carry[i] = dh[i] * z[i];
        }

        T dx = T{};
        for (int g = 0; g < kGates; ++g)
        {
            dx += w.wih[g] * dgi[g];
            dWih[g] += dgi[g] * x;
            dBih[g] += dgi[g];
            dBhh[g] += dgh[g];
        }
        dxs[t] = dx;
        // dW_hh sums dgh x previous over the steps; a block of steps at a
        // time, so each sum is loaded and stored once per block.
        std::copy_n(dgh, kGates, blockGates.data() + filled * kGates);
        blockStates[filled] = previous;
        if (++filled == kGradientBlock || t == 0)
        {
            for (; filled < kGradientBlock; ++filled)
            {
                std::fill_n(blockGates.data() + filled * kGates, kGates, T{});
                blockStates[filled] = zeros;
            }
            addOuterProducts<T>(blockGates.data(), blockStates, dWhh);
            filled = 0;
        }

        // dh = dh z + W_hh^T dgh, as 16 independent sums over the gates.
        for (int k = 0; k < kHidden; ++k)
        {
            dh[k] = carry[k];
        }
        for (int g = 0; g < kGates; ++g)
        {
            const T d = dgh[g];
            for (int k = 0; k < kHidden; ++k)
            {
                dh[k] += w.whh[g * kHidden + k] * d;
            }
        }
    }
    scatterSteps<T>(dxs, steps, first, count, io.dx);
    scatterState<T>(dh, first, count, io.dh0);

    // Unused lanes carry zeros all the way, so summing every lane is exact.
    float* partial = io.partials + chunk * kPartialSize;
    for (int i = 0; i < kPartialSize; ++i)
    {
        float sum = 0.0f;
        for (int l = 0; l < lanesOf<T>(); ++l)
        {
            sum += laneOf(sums[i], l);
        }
        partial[i] = sum;
    }
}

// One clone per instruction set, with the whole kernel inlined into each.
DRUX_KERNEL_TARGETS __attribute__((flatten)) void
forwardWide(const GruWeights& w, const GruBuffers& io, int64_t chunk)
{
    forwardChunk<Floats>(w, io, chunk);
}

DRUX_KERNEL_TARGETS __attribute__((flatten)) void
forwardNarrow(const GruWeights& w, const GruBuffers& io, int64_t chunk)
{
    forwardChunk<float>(w, io, chunk);
}

DRUX_KERNEL_TARGETS __attribute__((flatten)) void
backwardWide(const GruWeights& w, const GruBuffers& io, int64_t chunk)
{
    backwardChunk<Floats>(w, io, chunk);
}

DRUX_KERNEL_TARGETS __attribute__((flatten)) void
backwardNarrow(const GruWeights& w, const GruBuffers& io, int64_t chunk)
{
    backwardChunk<float>(w, io, chunk);
}

int lanesForBatch(int64_t batch)
{
    return batch >= kMinWideBatch ? kFloatsLanes : 1;
}

class FusedGruFunction : public torch::autograd::Function<FusedGruFunction>
{
public:
    static torch::autograd::variable_list
    forward(torch::autograd::AutogradContext* ctx, const torch::Tensor& input,
            const torch::Tensor& h0, const torch::Tensor& weightIh, const torch::Tensor& weightHh,
            const torch::Tensor& readout, const c10::optional<torch::Tensor>& biasIh,
            const c10::optional<torch::Tensor>& biasHh, double stateGradientLimit)
    {
        const int64_t batch = input.size(0);
        const int64_t steps = input.size(1);
        const int lanes = lanesForBatch(batch);
        const int64_t chunks = rowChunkCount(batch, lanes);
        const torch::Tensor bih = biasIh.value_or(torch::Tensor());
        const torch::Tensor bhh = biasHh.value_or(torch::Tensor());
        const GruWeights w = copyWeights(weightIh, weightHh, readout, bih, bhh);
        const auto floats = input.options();

        const torch::Tensor x = input.contiguous();
        const torch::Tensor start = h0.contiguous();
        torch::Tensor y = torch::empty({batch, steps, 1}, floats);
        torch::Tensor last = torch::empty({1, batch, kHidden}, floats);
        torch::Tensor states = torch::empty({chunks * steps * kHidden * lanes}, floats);

        GruBuffers io;
        io.batch = batch;
        io.steps = steps;
        io.x = x.data_ptr<float>();
        io.h0 = start.data_ptr<float>();
        io.y = y.data_ptr<float>();
        io.hN = last.data_ptr<float>();
        io.states = states.data_ptr<float>();
        const auto kernel = lanes == kFloatsLanes ? forwardWide : forwardNarrow;
        forEachChunk(chunks, [&](int64_t c) { kernel(w, io, c); });

        // The backward pass recomputes the gates from the saved states.
        ctx->save_for_backward({x, start, weightIh, weightHh, readout, bih, bhh, states});
        ctx->saved_data["stateGradientLimit"] = stateGradientLimit;
        return {y, last};
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* ctx,
                                                   torch::autograd::variable_list grads)
    {
        const auto saved = ctx->get_saved_variables();
        const torch::Tensor& x = saved[0];
        const torch::Tensor& start = saved[1];
        const torch::Tensor& weightIh = saved[2];
        const torch::Tensor& weightHh = saved[3];
        const torch::Tensor& readout = saved[4];
        const bool hasBias = saved[5].defined();
        const torch::Tensor& states = saved[7];

        const int64_t batch = x.size(0);
        const int64_t steps = x.size(1);
        const int lanes = lanesForBatch(batch);
        const int64_t chunks = rowChunkCount(batch, lanes);
        GruWeights w = copyWeights(weightIh, weightHh, readout, saved[5], saved[6]);
        w.stateLimit = static_cast<float>(ctx->saved_data["stateGradientLimit"].toDouble());
        const auto floats = x.options();

        // Unused outputs arrive as zeros (materialised by the autograd node).
        const torch::Tensor dy = grads[0].contiguous();
        const torch::Tensor dhN = grads[1].contiguous();
        torch::Tensor dx = torch::empty({batch, steps, 1}, floats);
        torch::Tensor dh0 = torch::empty({1, batch, kHidden}, floats);
        torch::Tensor partials = torch::empty({chunks, kPartialSize}, floats);

        GruBuffers io;
        io.batch = batch;
        io.steps = steps;
        io.x = x.data_ptr<float>();
        io.h0 = start.data_ptr<float>();
        io.states = const_cast<float*>(states.data_ptr<float>());
        io.dy = dy.data_ptr<float>();
        io.dhN = dhN.data_ptr<float>();
        io.dx = dx.data_ptr<float>();
        io.dh0 = dh0.data_ptr<float>();
        io.partials = partials.data_ptr<float>();
        const auto kernel = lanes == kFloatsLanes ? backwardWide : backwardNarrow;
        forEachChunk(chunks, [&](int64_t c) { kernel(w, io, c); });

        torch::Tensor total = torch::empty({kPartialSize}, floats);
        sumChunkPartials(io.partials, chunks, kPartialSize, total.data_ptr<float>());
        auto part = [&](int at, int size, c10::IntArrayRef shape)
        { return total.narrow(0, at, size).reshape(shape).clone(); };
        torch::Tensor dBih;
        torch::Tensor dBhh;
        if (hasBias)
        {
            dBih = part(kBihAt, kGates, {kGates});
            dBhh = part(kBhhAt, kGates, {kGates});
        }
        return {dx,
                dh0,
                part(kWihAt, kGates, weightIh.sizes()),
                part(kWhhAt, kGates * kHidden, weightHh.sizes()),
                part(kOutAt, kHidden, readout.sizes()),
                dBih,
                dBhh,
                torch::Tensor()};
    }
};

void checkShapes(const torch::Tensor& input, const torch::Tensor& h0, const torch::Tensor& weightIh,
                 const torch::Tensor& weightHh, const torch::Tensor& readout,
                 const torch::Tensor& biasIh, const torch::Tensor& biasHh)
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
    TORCH_CHECK(readout.dim() == 2 && readout.size(0) == 1 && readout.size(1) == kHidden,
                "fusedGru: read-out weight must be [1, 16], got ", readout.sizes());
    TORCH_CHECK(biasIh.defined() == biasHh.defined(),
                "fusedGru: both biases or neither must be given");
    for (const torch::Tensor* bias : {&biasIh, &biasHh})
    {
        TORCH_CHECK(!bias->defined() || (bias->dim() == 1 && bias->size(0) == kGates),
                    "fusedGru: biases must be [48], got ", bias->sizes());
    }
    for (const torch::Tensor* t : {&input, &h0, &weightIh, &weightHh, &readout, &biasIh, &biasHh})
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
         const torch::Tensor& weightHh, const torch::Tensor& readout, const torch::Tensor& biasIh,
         const torch::Tensor& biasHh, float stateGradientLimit)
{
    checkShapes(input, h0, weightIh, weightHh, readout, biasIh, biasHh);
    const auto optionalIh = biasIh.defined() ? c10::optional<torch::Tensor>(biasIh) : c10::nullopt;
    const auto optionalHh = biasHh.defined() ? c10::optional<torch::Tensor>(biasHh) : c10::nullopt;
    auto outputs =
        FusedGruFunction::apply(input, h0, weightIh, weightHh, readout, optionalIh, optionalHh,
                                static_cast<double>(stateGradientLimit));
    return {outputs[0], outputs[1]};
}

} // namespace drux
