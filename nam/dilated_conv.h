#pragma once

#include "nam/weight_reader.h"

#include <Eigen/Dense>
#include <vector>

namespace nam
{
namespace convnet
{

// Causal dilated 1-D convolution over the columns of a channels x time matrix.
// Tap K-1 sees the current column, tap 0 the column (K-1) * dilation earlier.
class DilatedConv
{
public:
    void setSize(int inChannels, int outChannels, int kernelSize, bool hasBias, int dilation);
    // Takes out x in x K tap values (output row, then input column, then tap),
    // then out bias values when there is a bias.
    void setWeights(WeightReader& reader);
    // output columns j0 ... j0+n-1 = convolution of input around columns i0 ... i0+n-1.
    // The input needs (K-1) * dilation columns in front of i0.
    void process(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i0, long n,
                 long j0) const;

    int inChannels() const;
    int outChannels() const;
    int kernelSize() const;

    std::vector<Eigen::MatrixXf> weights;
    Eigen::VectorXf bias;
    int dilation = 1;
};

} // namespace convnet
} // namespace nam
