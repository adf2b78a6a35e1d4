/*
 * Converts the network's six parameter arrays to and from the flat float32 .am2 image, and reads
 * or writes that image on disk. weightsInFileOrder fixes the one order that weightsToBytes and
 * fillWeightsFromBytes both walk, so a saved image and a later load line up array by array.
 * loadWeights lets halvex::readResumeFile decide whether the file is missing, refused or whole,
 * and only a whole image reaches fillWeightsFromBytes. saveWeights checks the image with
 * halvex::unresumableWeights before anything is written.
 */
#include "first_trainer/weights_file.h"

#include "audio_file/atomic_file.h"
#include "common/resume_file.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the .am2 image is copied as it lies in memory and must be little-endian"
#endif

namespace morvik
{

std::vector<torch::Tensor> weightsInFileOrder(RNN& network)
{
    // The two recurrent arrays are found by name in the rnn module's parameter map; the returned
    // tensors are handles on the parameters themselves, which is what lets fillWeightsFromBytes
    // write through them.
    return {network.fir1->weight,
            network.rnn->named_parameters()["weight_ih_l0"],
            network.rnn->named_parameters()["weight_hh_l0"],
            network.ln->weight,
            network.fir2->weight,
            network.cnn->weight};
}

std::vector<uint8_t> weightsToBytes(RNN& network)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(weightsFileBytes);
    for (const torch::Tensor& parameter : weightsInFileOrder(network))
    {
        // Detaching and copying to CPU float32 makes the bytes readable whatever the parameter's
        // device or type, and flattening after contiguous gives row-major order.
        const torch::Tensor flat =
            parameter.detach().to(torch::kCPU, torch::kFloat32).contiguous().reshape({-1});
        const auto* begin = reinterpret_cast<const uint8_t*>(flat.data_ptr<float>());
        bytes.insert(bytes.end(), begin, begin + flat.numel() * sizeof(float));
    }
    return bytes;
}

void fillWeightsFromBytes(RNN& network, const uint8_t* bytes, size_t size)
{
    torch::NoGradGuard noGrad;
    size_t offset = 0;
    for (torch::Tensor& parameter : weightsInFileOrder(network))
    {
        // An image shorter than the file stops the walk here; every later array keeps the values
        // it had.
        if (offset >= size)
        {
            break;
        }
        // Staged on the CPU so the parameter may live on any device.
        torch::Tensor flat =
            parameter.detach().to(torch::kCPU, torch::kFloat32).contiguous().reshape({-1}).clone();
        const size_t wanted = static_cast<size_t>(flat.numel()) * sizeof(float);
        const size_t taken = std::min(wanted, size - offset);
        // A partly covered array keeps the bytes of its values past the end.
        std::memcpy(flat.data_ptr<float>(), bytes + offset, taken);
        // copy_ writes back onto the parameter's own device and shape; the NoGradGuard keeps this
        // in-place write out of autograd.
        parameter.copy_(flat.reshape(parameter.sizes()));
        offset += taken;
    }
}

bool loadWeights(RNN& network, const std::string& path, std::ostream& log)
{
    const halvex::ResumeFile file =
        halvex::readResumeFile(path, static_cast<size_t>(weightsFileBytes), 0);
    // Missing leaves the network as constructed and returns true, so a first run trains from
    // scratch; Refused returns false before any parameter is touched.
    switch (file.state)
    {
    case halvex::ResumeFile::State::Missing:
        log << "no exist " << path << std::endl;
        return true;
    case halvex::ResumeFile::State::Refused:
        log << file.refusal << std::endl;
        return false;
    case halvex::ResumeFile::State::Whole:
        break;
    }
    fillWeightsFromBytes(network, file.bytes.data(), file.bytes.size());
    return true;
}

bool saveWeights(RNN& network, const std::string& path, std::string* reason)
{
    const std::vector<uint8_t> bytes = weightsToBytes(network);
    // Never weights the next run would refuse to resume from.
    const std::string refused = halvex::unresumableWeights(bytes);
    if (!refused.empty())
    {
        if (reason != nullptr)
        {
            *reason = "the next run would refuse it: " + refused;
        }
        return false;
    }
    return halvex::writeBytesAtomically(path, bytes, reason);
}

} // namespace morvik
