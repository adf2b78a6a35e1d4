#include "trainer/weight_files.h"

#include "audio_file/atomic_file.h"

#include <algorithm>
#include <fstream>

namespace drux
{

namespace
{

// A parameter's values as little-endian bytes, read from a CPU copy.
std::vector<std::uint8_t> parameterBytes(const torch::Tensor& parameter)
{
    const torch::Tensor values =
        parameter.detach().to(torch::kCPU, torch::kFloat).contiguous().view(-1);
    const float* data = values.data_ptr<float>();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(values.numel()) * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(values.numel()); ++i)
    {
        halvex::putFloatLe(bytes.data() + 4 * i, data[i]);
    }
    return bytes;
}

// Reads up to maxBytes of a file; false when it does not open.
bool readFilePrefix(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
    {
        return false;
    }
    out.assign(maxBytes, 0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(maxBytes));
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return true;
}

} // namespace

std::vector<torch::Tensor> bodyArrays(const RNN& network)
{
    std::vector<torch::Tensor> arrays{network.fir1->weight};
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
    torch::NoGradGuard noGrad;
    std::size_t taken = 0;
    for (torch::Tensor& array : bodyArrays(network))
    {
        if (taken == size)
        {
            break;
        }
        // Start from the current values so a partial array keeps the bytes
        // the file does not reach, exactly as a raw block read would.
        std::vector<std::uint8_t> current = parameterBytes(array);
        const std::size_t count = std::min(current.size(), size - taken);
        std::copy_n(bytes + taken, count, current.begin());
        taken += count;

        std::vector<float> values(current.size() / 4);
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            values[i] = halvex::getFloatLe(current.data() + 4 * i);
        }
        const torch::Tensor source = torch::from_blob(
            values.data(), {static_cast<std::int64_t>(values.size())}, torch::kFloat);
        array.copy_(source.view(array.sizes()));
    }
    return taken;
}

void loadWeights(RNN& network, const halvex::RunFiles& files, halvex::AmpParameterBlock& header,
                 std::ostream& log)
{
    const halvex::ModeFacts& facts = halvex::modeFacts(network.mode);
    const bool hasHeader = network.hasGru();

    std::vector<std::uint8_t> bytes;
    if (readFilePrefix(files.model, facts.modelFileBytes(), bytes))
    {
        std::size_t offset = 0;
        if (hasHeader)
        {
            auto image = halvex::encodeAmpParameterBlock(header);
            offset = std::min(bytes.size(), halvex::kAmpParameterBlockSize);
            std::copy_n(bytes.begin(), offset, image.begin());
            header = halvex::decodeAmpParameterBlock(image);
            halvex::stampModelName(header, files.name);
        }
        decodeBodyInto(network, bytes.data() + offset, bytes.size() - offset);
        return;
    }
    log << "no exist " << files.model << std::endl;

    const auto reserved = header.reserved;
    header = halvex::freshAmpParameters(network.mode, files.name);
    header.reserved = reserved;

    if (readFilePrefix(files.bareWeights, facts.bodyBytes, bytes))
    {
        decodeBodyInto(network, bytes.data(), bytes.size());
        return;
    }
    log << "no exist " << files.bareWeights << std::endl;
}

bool saveWeights(const RNN& network, const halvex::AmpParameterBlock& header,
                 const std::string& path, std::string* reason)
{
    return halvex::writeBytesAtomically(path, encodeModelFile(network, header), reason);
}

} // namespace drux
