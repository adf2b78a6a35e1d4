/*
 * Converts a network's parameters to and from the byte layout of its model files, and uses that
 * layout to resume and save a run. bodyArrays fixes the order of the parameters, encodeBody and
 * encodeModelFile flatten them to little-endian floats with the amplifier header in front only
 * when the network has a GRU, and decodeBodyInto fills them back in the same order. loadWeights
 * tries the model file first, then a fresh header with the bare weights file. saveWeights checks
 * that the body would be resumable before writing the model together with its records.
 */
#include "trainer/weight_files.h"

#include "audio_file/atomic_file.h"
#include "common/resume_file.h"

#include <algorithm>

namespace drux
{

namespace
{

// A parameter's values as little-endian bytes, read from a CPU copy.
std::vector<std::uint8_t> parameterBytes(const torch::Tensor& parameter)
{
    // Detached, moved to the CPU as float, made contiguous and flattened, so data_ptr walks the
    // values in row-major order without touching the parameter itself.
    const torch::Tensor values =
        parameter.detach().to(torch::kCPU, torch::kFloat).contiguous().view(-1);
    const float* data = values.data_ptr<float>();
    // Four bytes per float: a tensor of 3 values gives 12 bytes.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(values.numel()) * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(values.numel()); ++i)
    {
        halvex::putFloatLe(bytes.data() + 4 * i, data[i]);
    }
    return bytes;
}

} // namespace

std::vector<torch::Tensor> bodyArrays(const RNN& network)
{
    std::vector<torch::Tensor> arrays{network.fir1->weight};
    // Without a GRU the body is "fir1" alone.
    if (!network.hasGru())
    {
        return arrays;
    }
    for (const torch::Tensor& weight : network.rnn->all_weights())
    {
        arrays.push_back(weight);
    }
    arrays.push_back(network.ln->weight);
    arrays.push_back(network.fir2->weight);
    if (network.hasInputConvolution())
    {
        arrays.push_back(network.cnn->weight);
    }
    return arrays;
}

std::vector<std::uint8_t> encodeBody(const RNN& network)
{
    std::vector<std::uint8_t> body;
    for (const torch::Tensor& array : bodyArrays(network))
    {
        const std::vector<std::uint8_t> bytes = parameterBytes(array);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    return body;
}

std::vector<std::uint8_t> encodeModelFile(const RNN& network,
                                          const halvex::AmpParameterBlock& header)
{
    std::vector<std::uint8_t> file;
    if (network.hasGru())
    {
        const auto headerBytes = halvex::encodeAmpParameterBlock(header);
        file.assign(headerBytes.begin(), headerBytes.end());
    }
    const std::vector<std::uint8_t> body = encodeBody(network);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::size_t decodeBodyInto(RNN& network, const std::uint8_t* bytes, std::size_t size)
{
    // With grad mode on, autograd refuses in-place copies into leaf parameters that require
    // gradients.
    torch::NoGradGuard noGrad;
    std::size_t taken = 0;
    for (torch::Tensor& array : bodyArrays(network))
    {
        // Once the bytes are used up, the remaining arrays keep their current values.
        if (taken == size)
        {
            break;
        }
        // Start from the current values so a partial array keeps the bytes
        // the file does not reach, exactly as a raw block read would.
        std::vector<std::uint8_t> current = parameterBytes(array);
        // Example: an array of 4 floats (16 bytes) with 10 bytes left gives count 10, so its last
        // 6 bytes keep their current values, taken reaches size and the next array stops the loop.
        const std::size_t count = std::min(current.size(), size - taken);
        std::copy_n(bytes + taken, count, current.begin());
        taken += count;

        std::vector<float> values(current.size() / 4);
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            values[i] = halvex::getFloatLe(current.data() + 4 * i);
        }
        // from_blob wraps values without owning it, so the copy_ has to happen while values is
        // alive; view gives the flat data the parameter's shape.
        const torch::Tensor source = torch::from_blob(
            values.data(), {static_cast<std::int64_t>(values.size())}, torch::kFloat);
        array.copy_(source.view(array.sizes()));
    }
    return taken;
}

bool loadWeights(RNN& network, const halvex::RunFiles& files, halvex::AmpParameterBlock& header,
                 std::ostream& log)
{
    const halvex::ModeFacts& facts = halvex::modeFacts(network.mode);
    // Only the amplifier modes (those with a GRU) put a header before the body.
    const std::size_t headerBytes = network.hasGru() ? halvex::kAmpParameterBlockSize : 0;

    const halvex::ResumeFile model = halvex::readResumeFile(files.model, facts.modelFileBytes(),
                                                            headerBytes, facts.versionDigit);
    if (model.state == halvex::ResumeFile::State::Whole)
    {
        if (headerBytes != 0)
        {
            std::array<std::uint8_t, halvex::kAmpParameterBlockSize> image{};
            // The header image is the file's first kAmpParameterBlockSize bytes; the body starts
            // right after them.
            std::copy_n(model.bytes.begin(), image.size(), image.begin());
            header = halvex::decodeAmpParameterBlock(image);
            halvex::stampModelName(header, files.name);
        }
        decodeBodyInto(network, model.bytes.data() + headerBytes, model.bytes.size() - headerBytes);
        return true;
    }
    if (model.state == halvex::ResumeFile::State::Refused)
    {
        log << model.refusal << std::endl;
        return false;
    }
    log << "no exist " << files.model << std::endl;

    // The fresh header replaces everything but the reserved bytes, which are carried over from the
    // header passed in.
    const auto reserved = header.reserved;
    header = halvex::freshAmpParameters(network.mode, files.name);
    header.reserved = reserved;

    // The bare weights file has no header, so it is checked against the body size alone.
    const halvex::ResumeFile bare = halvex::readResumeFile(files.bareWeights, facts.bodyBytes, 0);
    if (bare.state == halvex::ResumeFile::State::Whole)
    {
        decodeBodyInto(network, bare.bytes.data(), bare.bytes.size());
        return true;
    }
    if (bare.state == halvex::ResumeFile::State::Refused)
    {
        log << bare.refusal << std::endl;
        return false;
    }
    log << "no exist " << files.bareWeights << std::endl;
    // With neither file there the run still goes on, training from the built weights.
    return true;
}

bool saveWeights(const RNN& network, const halvex::AmpParameterBlock& header,
                 const std::string& path, std::string* reason,
                 const std::vector<halvex::FileToWrite>& records, std::string* failedPath)
{
    const std::vector<std::uint8_t> bytes = encodeModelFile(network, header);
    // The writer captures bytes by reference, so it is only valid inside this call, where
    // writeFilesTogether runs it.
    std::vector<halvex::FileToWrite> files{{path, [&bytes](std::ostream& out)
                                            {
                                                out.write(
                                                    reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
                                            }}};
    // The model comes first and the records after it; failed indexes this combined list.
    files.insert(files.end(), records.begin(), records.end());
    std::size_t failed = 0;
    // Never a model the next run would refuse to resume from.
    const std::string refused = halvex::unresumableWeights(encodeBody(network));
    bool written = false;
    // When the body is refused nothing is written and failed stays 0, so failedPath names the
    // model's path.
    if (!refused.empty())
    {
        if (reason != nullptr)
        {
            *reason = "the next run would refuse it: " + refused;
        }
    }
    else
    {
        written = halvex::writeFilesTogether(files, &failed, reason);
    }
    if (!written && failedPath != nullptr)
    {
        *failedPath = files[failed].path;
    }
    return written;
}

} // namespace drux
