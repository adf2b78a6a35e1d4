/*
 * Derives every path a training run uses from its folder: the folder's last component becomes the
 * name, and each file is folder, separator, name and a mode suffix. trainDirectoryFromText turns
 * command-line text into that folder, stripping trailing separators and refusing text that leaves
 * no usable name. runFiles then fills a RunFiles from the mode's suffix table. recordFiles and
 * unwritableRunFilesLine read their paths from that RunFiles, and unwritableRunFilesLine checks
 * them with unwritableReason, stopping at the first refusal.
 */
#include "common/file_naming.h"

#include "audio_file/atomic_file.h"
#include "audio_file/path_helpers.h"

#include <algorithm>
#include <utility>

namespace halvex
{

std::string trainName(const std::string& trainDirectory)
{
    return lastPathComponent(trainDirectory);
}

std::optional<std::string> trainDirectoryFromText(const std::string& text, std::string& problem)
{
    const std::string& separator = pathSeparator();
    std::string folder = text;
    // Strips trailing separators one at a time: with a separator of "/", "Amp//" becomes "Amp",
    // and "/" alone becomes empty, which the folder.empty() branch then refuses.
    while (folder.size() >= separator.size() &&
           folder.compare(folder.size() - separator.size(), separator.size(), separator) == 0)
    {
        folder.erase(folder.size() - separator.size());
    }
    // Quotes the text as given, not the stripped folder, so the message shows what was typed.
    const std::string quoted = "\"" + text + "\"";
    const std::string name = lastPathComponent(folder);
    // Empty text is tested before an empty folder, so an empty field and a text of only separators
    // get different messages.
    if (text.empty())
    {
        problem = "the folder field is empty; give the folder that holds the pair.";
    }
    else if (folder.empty())
    {
        problem = "the folder " + quoted +
                  " has no name for the training files; give the folder that holds the pair.";
    }
    else if (name == "." || name == "..")
    {
        // Refused rather than resolved: the files are then always named after
        // a name the user typed.
        problem = "the folder " + quoted + " ends in \"" + name +
                  "\", not in a name for the training files; give the folder by its own name.";
    }
    else
    {
        return folder;
    }
    // Reached only from the three refusal branches, each of which has set problem; on success
    // problem is left untouched.
    return std::nullopt;
}

std::string trainFilePath(const std::string& trainDirectory, const std::string& suffix)
{
    return appendPathSeparator(trainDirectory) + trainName(trainDirectory) + suffix;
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

std::vector<std::string> recordFiles(const RunFiles& files)
{
    std::vector<std::string> records;
    // Only these four count as records, kept in this order; pair, model, bareWeights and
    // sourceModel are never included, and empty entries are skipped.
    for (const std::string* path :
         {&files.lossRecord, &files.loudness, &files.render, &files.minimumPhase})
    {
        if (!path->empty())
        {
            records.push_back(*path);
        }
    }
    return records;
}

std::string unwritableRunFilesLine(const std::vector<std::string>& written,
                                   const std::string& model)
{
    // The flag is true only for the model, whose name alone is checked.
    std::vector<std::pair<std::string, bool>> files; // path, names only
    for (const std::string& path : written)
    {
        files.emplace_back(path, false);
    }
    if (!model.empty())
    {
        files.emplace_back(model, true);
    }
    // Sorts by descending length of the last component, so the file with the longest name is
    // tested first. Ties keep the written order, with the model last among equals; for example, a
    // 10-character name is checked before a 7-character one.
    std::stable_sort(
        files.begin(), files.end(),
        [](const auto& a, const auto& b)
        { return lastPathComponent(a.first).size() > lastPathComponent(b.first).size(); });
    for (const auto& [path, namesOnly] : files)
    {
        const std::string why = unwritableReason(path, namesOnly);
        if (!why.empty())
        {
            // The first failing file ends the check; later files are not examined.
            return "error: cannot write " + path + ": " + why + ".";
        }
    }
    return "";
}

} // namespace halvex
