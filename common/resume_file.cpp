/*
 * Decides whether a run may resume from the model at a path, and holds the loss rules for saving
 * weights. readResumeFile opens the path as a regular file, then refuses a wrong size, a header
 * ampHeaderProblem rejects, or weights unresumableWeights rejects; refused turns each reason into
 * one line. A missing path yields the Missing state, unless it is a link to nothing.
 * lossRiseProblem, lowerLoss and measureBatches serve the save decision: which batches are
 * measured, which lowest kept loss is tracked, and how far a new loss may rise.
 */
#include "common/resume_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "audio_file/pair_checks.h"
#include "audio_file/regular_file.h"
#include "common/model_file.h"

namespace halvex
{

namespace
{

// Where a link points when the file it names is not there, else empty. Such
// a link stands for a model kept elsewhere (on a disk not mounted now):
// training afresh would replace that model.
std::string linkToNothing(const std::string& path)
{
    struct stat status
    {
    };
    // lstat looks at the link itself and stat follows it; only a follow that fails with ENOENT
    // counts as a link to nothing, so any other stat failure returns empty.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) ||
        ::stat(path.c_str(), &status) == 0 || errno != ENOENT)
    {
        return "";
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    // readlink adds no terminator, so its returned length builds the string; a failed or empty
    // read gives "?", so the refusal still names a target.
    return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "?";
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

std::string unresumableWeights(const std::vector<std::uint8_t>& bytes, std::size_t weightsOffset)
{
    // weightsOffset must not exceed bytes.size(). Integer division drops any trailing bytes that
    // are fewer than four.
    std::vector<float> values((bytes.size() - weightsOffset) / 4);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        values[i] = getFloatLe(bytes.data() + weightsOffset + 4 * i);
    }
    const float* weights = values.data();
    const std::size_t count = values.size();
    const float* end = weights + count;
    // Non-finite is tested before all-zero, so a NaN among zeros is reported as not finite.
    if (!allFinite(weights, count))
    {
        return "it holds weights that are not finite numbers";
    }
    if (allZero(weights, count))
    {
        return "its weights are all zero";
    }
    // Subnormal weights train like zeros: the output stays silent and the
    // loss stays at 1.
    if (std::none_of(weights, end, [](float w) { return std::fpclassify(w) == FP_NORMAL; }))
    {
        // FP_NORMAL excludes zero and subnormals, and 1.2e-38 is about the smallest normal float
        // magnitude.
        return "its weights are all zero or subnormal (below 1.2e-38 in size), as good as zero";
    }
    // Compares by absolute value but reports the signed weight: weights {0.5, -2e4} report
    // "-20000".
    const float* largest = std::max_element(
        weights, end, [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    if (std::fabs(*largest) > kLargestResumedWeight)
    {
        return "it holds a weight of " + shortNumber(*largest) + ", beyond the " +
               shortNumber(kLargestResumedWeight) + " in size that no trained model reaches";
    }
    return "";
}

std::string lossRiseProblem(const std::string& after, float loss, float dueLoss, float keptLoss,
                            const std::string& keptName)
{
    const std::string gives = after + " give a loss of " + shortNumber(loss);
    // The bound is the larger of 1.5 times dueLoss and dueLoss plus 1e-4: dueLoss 0.02 gives
    // max(0.03, 0.0201) = 0.03, and dueLoss 0 gives 1e-4. The negated comparison makes a NaN loss
    // fail.
    if (!(loss <= std::max(kLargestLossRiseToSave * dueLoss, dueLoss + kNegligibleLossRise)))
    {
        // With a factor of 1.5 this reads 50.
        const long percent = std::lround((kLargestLossRiseToSave - 1.0f) * 100.0f);
        return gives + ", more than " + std::to_string(percent) + " % above the " +
               shortNumber(dueLoss) + " that made the save due";
    }
    // A kept model that gives no finite loss here bounds nothing.
    if (std::isfinite(keptLoss) && !(loss <= keptLoss + kNegligibleLossRise))
    {
        return gives + ", above the " + shortNumber(keptLoss) + " of " + keptName;
    }
    return "";
}

float lowerLoss(float a, float b)
{
    if (!std::isfinite(a))
    {
        return b;
    }
    // A non-finite a yields b even when b is also non-finite; otherwise the smaller finite value
    // wins, with a kept on ties.
    return std::isfinite(b) && b < a ? b : a;
}

std::vector<IndexRange> measureBatches(std::int64_t count, int batchSize)
{
    // A count up to one batch gives a single range over everything, [0, 20) for count 20.
    // Otherwise count 100 with batch 32 gives [0,32), [32,64) and [64,96), leaving windows 96 to
    // 99 out.
    if (count <= batchSize)
    {
        return {{0, count}};
    }
    std::vector<IndexRange> batches;
    for (std::int64_t from = 0; from + batchSize <= count; from += batchSize)
    {
        batches.push_back({from, from + batchSize});
    }
    return batches;
}

ResumeFile readResumeFile(const std::string& path, std::size_t wholeBytes,
                          std::size_t weightsOffset, std::uint8_t versionDigit)
{
    std::ifstream stream;
    const OpenedFile opened = openRegularFile(path, stream);
    if (opened.kind == FileKind::Missing)
    {
        const std::string target = linkToNothing(path);
        if (!target.empty())
        {
            return refused(path, "it is a link to " + target + ", which is not there");
        }
        // A default ResumeFile, whose state is Missing.
        return {};
    }
    if (opened.kind != FileKind::Regular)
    {
        return refused(path, opened.reason);
    }
    // The size is checked before any read, so the file is never read past wholeBytes.
    if (opened.size != wholeBytes)
    {
        return refused(path, "it is " + std::to_string(opened.size) + " bytes long, not the " +
                                 std::to_string(wholeBytes) + " of a whole model");
    }
    ResumeFile file;
    file.bytes.resize(wholeBytes);
    stream.read(reinterpret_cast<char*>(file.bytes.data()),
                static_cast<std::streamsize>(wholeBytes));
    // gcount confirms that all wholeBytes arrived; a short read is refused.
    if (stream.gcount() != static_cast<std::streamsize>(wholeBytes))
    {
        return refused(path, "it could not be read in full");
    }
    // An offset of 0 means the kind has no header. Otherwise the first 60 bytes are copied, so
    // wholeBytes must be at least kAmpParameterBlockSize.
    if (weightsOffset != 0)
    {
        std::array<std::uint8_t, kAmpParameterBlockSize> image{};
        std::copy_n(file.bytes.begin(), image.size(), image.begin());
        const std::string problem = ampHeaderProblem(decodeAmpParameterBlock(image), versionDigit);
        if (!problem.empty())
        {
            return refused(path, problem);
        }
    }
    // With an offset of 0, the whole file is taken as weights.
    const std::string problem = unresumableWeights(file.bytes, weightsOffset);
    if (!problem.empty())
    {
        return refused(path, problem);
    }
    file.state = ResumeFile::State::Whole;
    return file;
}

} // namespace halvex
