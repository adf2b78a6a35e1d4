/*
 * Applies a causal dilated convolution as one gemm per group of up to 16 taps, each tap a GemmTerm
 * that multiplies its out x in weight matrix by a shifted window of input columns. setSize must
 * run before setWeights, which fills the tap matrices and then the bias in file order. process
 * only reads that state, and the channel counts come from the stored matrices rather than from
 * separate fields.
 */
#include "nam/dilated_conv.h"

#include "nam/kernels.h"

namespace nam
{
namespace convnet
{

void DilatedConv::setSize(int in, int out, int kernelSize, bool hasBias, int newDilation)
{
    weights.assign(kernelSize, Eigen::MatrixXf::Zero(out, in));
    if (hasBias)
        bias = Eigen::VectorXf::Zero(out);
    else
        bias.resize(0);
    dilation = newDilation;
}

void DilatedConv::setWeights(WeightReader& reader)
{
    const int out = outChannels();
    const int in = inChannels();
    const int taps = kernelSize();
    for (int o = 0; o < out; ++o)
        for (int i = 0; i < in; ++i)
            for (int k = 0; k < taps; ++k)
                weights[k](o, i) = reader.next();
    for (Eigen::Index o = 0; o < bias.size(); ++o)
        bias(o) = reader.next();
}

void DilatedConv::process(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i0, long n,
                          long j0) const
{
    const int taps = kernelSize();
    const int in = inChannels();
    // Kernel sizes are small; taps beyond this go through a second pass.
    kernels::GemmTerm terms[16];
    const int out = outChannels();
    bool first = true;
    // With zero taps the loop still runs once with no terms, so the output columns get the bias,
    // or zeros, instead of being left untouched.
    for (int k0 = 0; k0 < taps || (first && taps == 0); k0 += 16)
    {
        int count = 0;
        for (int k = k0; k < taps && count < 16; ++k, ++count)
        {
            // Tap k reads dilation * (K-1-k) columns before the current one. With K=3, dilation 2
            // and i0=10, taps 0, 1 and 2 start at columns 6, 8 and 10, and each term's b walks
            // forward from there over the n columns.
            const long column = i0 + static_cast<long>(dilation) * (k - (taps - 1));
            terms[count] = {weights[k].data(), out, input.data() + column * input.rows(),
                            static_cast<int>(input.rows()), in};
        }
        float* target = output.data() + j0 * output.rows();
        const int ld = static_cast<int>(output.rows());
        // Later passes add onto the earlier ones.
        kernels::gemm(target, ld, out, static_cast<int>(n), terms, count,
                      first && bias.size() > 0 ? bias.data() : nullptr, first ? nullptr : target,
                      ld);
        first = false;
    }
}

int DilatedConv::inChannels() const
{
    return weights.empty() ? 0 : static_cast<int>(weights[0].cols());
}

int DilatedConv::outChannels() const
{
    // With no taps the output width falls back to the bias length, so a bias-only layer still
    // reports its width.
    return weights.empty() ? static_cast<int>(bias.size()) : static_cast<int>(weights[0].rows());
}

int DilatedConv::kernelSize() const
{
    return static_cast<int>(weights.size());
}

} // namespace convnet
} // namespace nam
