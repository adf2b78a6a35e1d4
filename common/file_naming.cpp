#include "common/file_naming.h"

#include "audio_file/path_helpers.h"

namespace halvex
{

std::string trainName(const std::string& trainDirectory)
{
    return halvex::lastPathComponent(trainDirectory);
}

std::string trainFilePath(const std::string& trainDirectory, const std::string& suffix)
{
    return halvex::appendPathSeparator(trainDirectory) + trainName(trainDirectory) + suffix;
}

RunFiles runFiles(const std::string& trainDirectory, TrainMode mode)
{
    const ModeFacts& facts = modeFacts(mode);
    RunFiles files;
    files.directory = trainDirectory;
    files.name = trainName(trainDirectory);
    files.stem = trainFilePath(trainDirectory, "");
    const auto path = [&files](const char* suffix)
    { return *suffix != '\0' ? files.stem + suffix : std::string(); };
    files.pair = path(facts.pairSuffix);
    files.model = path(facts.modelSuffix);
    files.bareWeights = path(facts.bareWeightsSuffix);
    files.lossRecord = path(facts.lossRecordSuffix);
    files.loudness = path(facts.loudnessSuffix);
    files.render = path(facts.renderSuffix);
    files.minimumPhase = path(facts.minimumPhaseSuffix);
    files.sourceModel = path(facts.sourceModelSuffix);
    return files;
}

} // namespace halvex
