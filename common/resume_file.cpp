#include "common/resume_file.h"

#include <fstream>

#include "audio_file/pair_checks.h"
#include "audio_file/regular_file.h"
#include "common/model_file.h"

namespace halvex
{

namespace
{

// Why bytes are not a model's weights, or empty when they are.
std::string weightsProblem(const std::vector<std::uint8_t>& bytes, std::size_t weightsOffset)
{
    std::vector<float> weights((bytes.size() - weightsOffset) / 4);
    for (std::size_t i = 0; i < weights.size(); ++i)
    {
        weights[i] = getFloatLe(bytes.data() + weightsOffset + 4 * i);
    }
    if (!allFinite(weights.data(), weights.size()))
    {
        return "it holds weights that are not finite numbers";
    }
    if (allZero(weights.data(), weights.size()))
    {
        return "its weights are all zero";
    }
    return "";
}

ResumeFile refused(const std::string& path, const std::string& why)
{
    ResumeFile file;
    file.state = ResumeFile::State::Refused;
    file.refusal = "error: cannot resume from " + path + ": " + why +
                   "; it is left as it is (move it away to train afresh).";
    return file;
}

} // namespace

ResumeFile readResumeFile(const std::string& path, std::size_t wholeBytes,
                          std::size_t weightsOffset)
{
    std::ifstream stream;
    const OpenedFile opened = openRegularFile(path, stream);
    if (opened.kind == FileKind::Missing)
    {
        return {};
    }
    if (opened.kind != FileKind::Regular)
    {
        return refused(path, opened.reason);
    }
    if (opened.size != wholeBytes)
    {
        return refused(path, "it is " + std::to_string(opened.size) + " bytes long, not the " +
                                 std::to_string(wholeBytes) + " of a whole model");
    }
    ResumeFile file;
    file.bytes.resize(wholeBytes);
    stream.read(reinterpret_cast<char*>(file.bytes.data()),
                static_cast<std::streamsize>(wholeBytes));
    if (stream.gcount() != static_cast<std::streamsize>(wholeBytes))
    {
        return refused(path, "it could not be read in full");
    }
    const std::string problem = weightsProblem(file.bytes, weightsOffset);
    if (!problem.empty())
    {
        return refused(path, problem);
    }
    file.state = ResumeFile::State::Whole;
    return file;
}

} // namespace halvex
