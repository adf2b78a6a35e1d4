#include "trainer/training_run.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_file/atomic_file.h"
#include "common/file_naming.h"
#include "common/resume_file.h"
#include "trainer/audio_dataset.h"
#include "trainer/check_render.h"
#include "trainer/cpu_training.h"
#include "trainer/finite_step.h"
#include "trainer/losses.h"
#include "trainer/minimum_phase.h"
#include "trainer/nam_to_am3.h"
#include "trainer/network.h"
#include "trainer/training_pair.h"
#include "trainer/training_progress.h"
#include "trainer/weight_files.h"

namespace drux
{

namespace
{

int tickMs()
{
    using namespace std::chrono;
    return static_cast<int>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// What the run's writes came to: the run fails when a file it owes could not
// be written, and its last line says where the model is.
struct WriteRecord
{
    bool modelSaved = false;
    float lastLoss = std::nanf("");
    // Why the last due save was not made although its epoch's loss was one
    // to save at; empty when none was held back.
    std::string withheld;
    // The impulse-response taps of the last model written, so the impulse
    // WAV describes the saved model and not the weights trained after it.
    torch::Tensor savedTaps;
    std::set<std::string> unwritten; // files whose latest write failed
    std::set<std::string> reported;  // each failing file is named once
    // Why the model in the folder is not this run's last save: its file, or
    // a record saved with it, could not be written.
    std::string failedSave;

    // Notes a write; a failure is reported on its own line, once per file.
    void note(const std::string& path, bool written, const std::string& reason,
              bool midLine = false)
    {
        if (written)
        {
            unwritten.erase(path);
            return;
        }
        unwritten.insert(path);
        if (reported.insert(path).second)
        {
            std::cout << (midLine ? "\n" : "") << "error: cannot write " << path << ": " << reason
                      << std::endl;
        }
    }

    // Whether the folder's model is the one this run saved last.
    bool modelStands(const std::string& model) const
    {
        return modelSaved && unwritten.count(model) == 0;
    }
};

// Saves the model file with its loss record and loudness record, all or
// none: the folder's files describe one model. A file that cannot be written
// is reported and the save stays due, so a later epoch tries again. bestLoss
// is the measured loss of the weights saved.
bool saveModel(const RNN& network, const RunContext& run, float bestLoss, WriteRecord& record)
{
    const std::vector<halvex::FileToWrite> records{
        {run.files.lossRecord, [bestLoss](std::ostream& out) { out << "loss : " << bestLoss; }},
        loudnessRecord(run)};
    std::string failure;
    std::string failedPath;
    if (!saveWeights(network, run.currentAmpParameters, run.files.model, &failure, records,
                     &failedPath))
    {
        record.note(failedPath, false, failure, true);
        record.unwritten.insert(run.files.model);
        record.failedSave = failedPath == run.files.model
                                ? run.files.model + " could not be written"
                                : run.files.model + " was not replaced, as " + failedPath +
                                      " saved with it could not be written";
        return false;
    }
    record.note(run.files.model, true, "");
    for (const halvex::FileToWrite& written : records)
    {
        record.note(written.path, true, "");
    }
    record.modelSaved = true;
    if (network.mode == halvex::TrainMode::Ir1024 || network.mode == halvex::TrainMode::Ir2048)
    {
        record.savedTaps =
            network.fir1->weight.detach().reshape({-1}).to(torch::kCPU).contiguous().clone();
    }
    return true;
}

// The run's last line: where its model is, or why none was saved.
void reportModel(const RunContext& run, const WriteRecord& record, int times)
{
    const std::string& model = run.files.model;
    if (record.modelStands(model))
    {
        std::cout << "model saved to " << model << std::endl;
        return;
    }
    std::cout << "no model saved: ";
    if (record.unwritten.count(model) != 0)
    {
        std::cout << record.failedSave;
    }
    else if (times == 0)
    {
        std::cout << "no epoch was run";
    }
    else if (!record.withheld.empty())
    {
        std::cout << record.withheld;
    }
    else
    {
        std::cout << "no epoch's loss was low enough to save (the last was " << record.lastLoss
                  << ")";
    }
    std::error_code ignored;
    if (std::filesystem::exists(model, ignored))
    {
        std::cout << "; " << model << " stays as it was";
    }
    std::cout << std::endl;
}

// The batches weights are measured on before a save (halvex::measureBatches),
// drawn once from the whole pair for the whole run, so the folder's model and
// every candidate are measured on the same batches. The windows share the
// dataset's storage.
struct MeasureSet
{
    torch::Tensor inputs;
    torch::Tensor targets;
    std::vector<torch::Tensor> batches; // indices of each batch's windows
};

MeasureSet measureSet(const torch::Tensor& inputs, const torch::Tensor& targets, int batchSize)
{
    const int64_t count = inputs.size(0);
    const torch::Tensor order =
        torch::randperm(count, torch::TensorOptions().dtype(torch::kLong)).to(inputs.device());
    MeasureSet set{inputs, targets, {}};
    for (const halvex::IndexRange& batch : halvex::measureBatches(count, batchSize))
    {
        set.batches.push_back(order.slice(0, batch.from, batch.to));
    }
    return set;
}

// The mean loss of the network's weights as they stand over the measure's
// batches, with the loss of phaseCounter: no gradients, one forward pass.
float measuredLoss(RNN& network, const MeasureSet& set, int phaseCounter, halvex::TrainMode mode)
{
    torch::NoGradGuard noGradients;
    double sum = 0.0;
    for (const torch::Tensor& batch : set.batches)
    {
        sum += selectLoss(network.forward(set.inputs.index_select(0, batch)),
                          set.targets.index_select(0, batch), phaseCounter, mode)
                   .item<float>();
    }
    return static_cast<float>(sum / static_cast<double>(set.batches.size()));
}

// The model the folder holds as the run knows it: the weights it started
// from (those it resumed, or the untrained network's when there were none),
// then those of each of its saves. For each of the two losses it keeps the
// lowest loss measured of them, the weights the run started from always
// among them, so no save may be worse than what the run found nor climb from
// one save to the next.
struct FolderModel
{
    std::vector<torch::Tensor> startWeights; // CPU copies of the parameters
    std::vector<torch::Tensor> weights;      // none while the run has saved none
    std::map<bool, float> losses;            // by whether the fine-tuning loss is meant
    std::string name;                        // what the weights are, for the run's last line

    void start(const RNN& network, bool held)
    {
        startWeights = copyOf(network);
        name = held ? "the model the folder holds" : "the untrained network";
    }

    // A save of the network, whose loss was measured with the fine-tuning
    // loss or not. The other loss is measured when it is first asked for.
    void take(const RNN& network, bool fineLoss, float loss)
    {
        weights = copyOf(network);
        const auto kept = losses.find(fineLoss);
        const float lowest = kept != losses.end() ? halvex::lowerLoss(kept->second, loss) : loss;
        losses.clear();
        losses[fineLoss] = lowest;
        name = "the model the folder holds";
    }

    // Measured in the network, whose weights are put back after.
    float loss(RNN& network, const MeasureSet& set, int phaseCounter, halvex::TrainMode mode)
    {
        const auto known = losses.find(phaseCounter != 0);
        if (known != losses.end())
        {
            return known->second;
        }
        float lowest = measuredWith(network, startWeights, set, phaseCounter, mode);
        if (!weights.empty())
        {
            lowest =
                halvex::lowerLoss(lowest, measuredWith(network, weights, set, phaseCounter, mode));
        }
        losses[phaseCounter != 0] = lowest;
        return lowest;
    }

private:
    static std::vector<torch::Tensor> copyOf(const RNN& network)
    {
        std::vector<torch::Tensor> copy;
        for (const torch::Tensor& parameter : network.parameters())
        {
            copy.push_back(parameter.detach().to(torch::kCPU).clone());
        }
        return copy;
    }

    static float measuredWith(RNN& network, const std::vector<torch::Tensor>& values,
                              const MeasureSet& set, int phaseCounter, halvex::TrainMode mode)
    {
        torch::NoGradGuard noGradients;
        std::vector<torch::Tensor> parameters = network.parameters();
        std::vector<torch::Tensor> trained;
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            trained.push_back(parameters[i].detach().clone());
            parameters[i].copy_(values[i]);
        }
        const float measured = measuredLoss(network, set, phaseCounter, mode);
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            parameters[i].copy_(trained[i]);
        }
        return measured;
    }
};

// Why the weights as they stand after epoch (from 0) are not to be saved, or
// empty with loss set to their loss over the whole pair. An epoch's mean is
// taken batch by batch before each step, so it is no loss of these weights:
// they are measured here. They must be finite, give a finite loss, be a model
// the next run resumes from, and give a loss not clearly above dueLoss (the
// loss that made the save due) nor above that of the folder's model.
std::string unfitToSave(RNN& network, const MeasureSet& set, int phaseCounter,
                        halvex::TrainMode mode, int epoch, float dueLoss, FolderModel& folder,
                        float& loss)
{
    const std::string after = "the weights after epoch " + std::to_string(epoch + 1);
    if (!parametersFinite(network))
    {
        return after + " are not finite numbers";
    }
    loss = measuredLoss(network, set, phaseCounter, mode);
    if (!std::isfinite(loss))
    {
        // NaN's sign means nothing; it prints as "nan" either way.
        std::ostringstream text;
        text << after << " give a loss of " << (std::isnan(loss) ? std::nanf("") : loss);
        return text.str();
    }
    const std::string unresumable = halvex::unresumableWeights(encodeBody(network));
    if (!unresumable.empty())
    {
        return after + " would be refused by the next run: " + unresumable;
    }
    const float kept = folder.loss(network, set, phaseCounter, mode);
    return halvex::lossRiseProblem(after, loss, dueLoss, kept, folder.name);
}

// Runs the epochs; false when an epoch takes no finite step at all, which no
// later epoch can mend. A single batch that gives a non-finite loss or
// gradient is skipped and reported once; an epoch that skipped one is no save
// point, as its mean leaves that batch out. A save is made only of weights
// that unfitToSave finds fit; folder is the model the folder holds.
bool train(RNN& network, const TrainingPair& pair, RunContext& run, int batchSize, int times,
           double lRate, FolderModel& folder, WriteRecord& record)
{
    torch::optim::AdamW optimizer(network.parameters(), torch::optim::AdamWOptions(lRate));
    AudioDataset examples(pair.input.data(), pair.target.data(), pair.blockCount,
                          network.receptiveField, network.useCuda);
    run.inputPeak = examples.inputPeak;
    run.targetPeak = examples.targetPeak;
    const MeasureSet measure = measureSet(examples.inputWindows, examples.targetBlocks, batchSize);
    auto loader = makeTrainingLoader(std::move(examples), batchSize);

    std::cout << "|      Status      |      Loss      |             Epoch            |      Print  "
                 "     |      Leftime      |"
              << std::endl;

    SaveSchedule schedule;
    int elapsedMs = 0;
    bool skipReported = false;
    // The progress line is rewritten in place; a message first ends it.
    bool progressOpen = false;
    auto endProgressLine = [&progressOpen]
    {
        if (progressOpen)
        {
            std::cout << "\n";
            progressOpen = false;
        }
    };
    for (int epoch = 0; epoch < times; ++epoch)
    {
        const int started = tickMs();
        float sum = 0.0f;
        int batches = 0;
        float skippedLoss = 0.0f;
        int skipped = 0;
        for (auto& batch : *loader)
        {
            auto output = network.forward(batch.data);
            auto loss = selectLoss(output, batch.target, schedule.phaseCounter, run.mode);
            const float value = loss.item<float>();
            if (!stepWhenFinite(optimizer, loss))
            {
                skippedLoss = value;
                ++skipped;
                if (!skipReported)
                {
                    endProgressLine();
                    std::cout << "warning: a batch in epoch " << epoch + 1
                              << " gave a loss or gradient that is not a finite number; "
                                 "its step was skipped."
                              << std::endl;
                    skipReported = true;
                }
                continue;
            }
            sum += value;
            ++batches;
        }
        // An epoch without a single finite step ends the run: the weights
        // themselves no longer give finite numbers.
        const float mean = batches > 0 ? sum / static_cast<float>(batches) : skippedLoss;
        if (batches == 0 || !std::isfinite(mean))
        {
            endProgressLine();
            if (record.withheld.empty())
            {
                record.withheld = "training stopped in epoch " + std::to_string(epoch + 1);
            }
            if (std::isfinite(mean))
            {
                std::cout << "error: the gradients are not finite numbers in epoch " << epoch + 1
                          << "; training stopped." << std::endl;
            }
            else
            {
                std::cout << "error: the loss is " << mean << " in epoch " << epoch + 1
                          << "; training stopped." << std::endl;
            }
            return false;
        }
        record.lastLoss = mean;
        const uint8_t accuracy = accuracyByteFor(mean);
        const SaveSchedule before = schedule;
        schedule.afterEpoch(epoch, mean, run.basicEpochs);
        elapsedMs += tickMs() - started;

        const ProgressFigures figures = progressFigures(epoch, times, elapsedMs);
        std::cout << "\r" << std::flush;
        std::cout << progressHead(schedule.fineTuning(), mean, figures.filledCells,
                                  figures.percentage);

        bool saved = false;
        if (skipped != 0)
        {
            // No save point: its mean leaves the skipped batches out, so it
            // is no loss of its weights and sets no best loss. A save already
            // due stays due with the loss it had; at the phase switch the
            // best loss starts again with no save due.
            if (accuracy != 0 && schedule.saveDue)
            {
                record.withheld = "a batch of epoch " + std::to_string(epoch + 1) +
                                  " gave a loss or gradient that is not a finite number, so "
                                  "its weights were not saved";
            }
            const bool restarted = schedule.phaseCounter == 2;
            schedule.bestLoss = restarted ? SaveSchedule{}.bestLoss : before.bestLoss;
            schedule.saveDue = !restarted && before.saveDue;
        }
        else if (accuracy != 0 && schedule.saveDue)
        {
            // Measured with the loss the epoch trained on, as its mean was.
            float measured = 0.0f;
            const std::string unfit = unfitToSave(network, measure, before.phaseCounter, run.mode,
                                                  epoch, schedule.bestLoss, folder, measured);
            if (unfit.empty())
            {
                // The record holds the loss of the weights saved, which the
                // epoch's mean is not.
                saved = saveModel(network, run, measured, record);
                schedule.saveDue = !saved;
                if (saved)
                {
                    folder.take(network, before.phaseCounter != 0, measured);
                }
            }
            else
            {
                // Stays due, like a save the epoch's loss does not allow.
                record.withheld = unfit;
            }
        }
        std::cout << progressSaveText(saved) << remainingTimeText(figures.remainingMs)
                  << std::flush;
        progressOpen = true;
    }
    std::cout << std::endl;
    return true;
}

// The impulse WAV describes the folder's model, so it is written only when
// that model is one this run saved (a failed save leaves the run's previous
// save in place), from the taps that were saved. Where the folder keeps an
// older model, or none, its impulse stays.
void writeImpulseOfSavedModel(const RunContext& run, WriteRecord& record)
{
    std::string reason;
    if (record.modelSaved && !run.files.minimumPhase.empty())
    {
        torch::Tensor& taps = record.savedTaps;
        record.note(run.files.minimumPhase,
                    writeMinimumPhaseImpulse(run.files.minimumPhase, taps.data_ptr<float>(),
                                             static_cast<int32_t>(taps.numel()), &reason),
                    reason);
    }
}

} // namespace

int runTraining(RunContext& run, int batchSize, int times, int delay, double lRate)
{
    std::cout << "BatchSize : " << batchSize << std::endl;
    std::cout << "Times     : " << times << std::endl;
    std::cout << "Delay     : " << delay << std::endl;
    std::cout << "LRate     : " << lRate << std::endl;
    std::cout << "Model     : " << halvex::modeFacts(run.mode).name << std::endl;

    // Every file the run will write is looked at before the pair is read or
    // rendered: a name too long or a device in a file's place is found now,
    // not after the last epoch. A pair the conversion renders is one of them.
    std::vector<std::string> written = halvex::recordFiles(run.files);
    std::error_code absent;
    if (!run.files.sourceModel.empty() && !std::filesystem::exists(run.files.pair, absent))
    {
        written.push_back(run.files.pair);
    }
    const std::string unwritable = halvex::unwritableRunFilesLine(written, run.files.model);
    if (!unwritable.empty())
    {
        std::cout << unwritable << std::endl;
        return -1;
    }

    bool pairRendered = false;
    if (!run.files.sourceModel.empty())
    {
        const int status = preprocessNamToAm3(run.files, &pairRendered);
        if (status != 0)
        {
            return status;
        }
    }
    const TrainingPair pair = loadTrainingPair(run.files, delay, run.mode, batchSize);
    std::cout << pair.summary << pair.error << std::flush;
    const int trainingSeconds = pair.blockCount * kBlockSize / kTrainingRate;
    if (!pair.usable())
    {
        // A pair this run rendered and then refused goes: kept, a rerun
        // would take it as the finished conversion ("already exsit!") and be
        // refused again after the .nam is mended. A pair found here is never
        // touched. Through a link the rendered file is the link's target:
        // that goes, and the link stays as it was.
        if (pairRendered)
        {
            std::error_code ignored;
            std::filesystem::remove(halvex::savedPath(run.files.pair), ignored);
        }
        std::cout << run.files.directory << " is error" << std::endl;
        return -1;
    }

    const bool useCuda = torch::cuda::is_available();
    if (useCuda)
    {
        std::cout << "GPU TRAIN" << std::endl;
        auto& context = at::globalContext();
        context.setUserEnabledCuDNN(true);
        context.setUserEnabledMkldnn(true);
        context.setBenchmarkCuDNN(true);
        context.setDeterministicCuDNN(true);
    }
    else
    {
        std::cout << "CPU TRAIN" << std::endl;
        prepareCpuTraining();
    }

    // Weights are read into the parameters' CPU storage, so resume before the move.
    RNN network(useCuda, run.mode);
    if (!loadWeights(network, run.files, run.currentAmpParameters))
    {
        return -1;
    }
    network.to(useCuda ? torch::kCUDA : torch::kCPU);

    // No save may be worse than the weights the run starts from: the model
    // it resumed, or the untrained network, about silence.
    FolderModel folder;
    std::error_code ignored;
    folder.start(network, std::filesystem::exists(run.files.model, ignored) ||
                              std::filesystem::exists(run.files.bareWeights, ignored));

    WriteRecord record;
    if (times != 0 && !train(network, pair, run, batchSize, times, lRate, folder, record))
    {
        // Weights that stopped giving finite numbers render nothing worth
        // hearing; a model saved before the stop still gets its impulse.
        writeImpulseOfSavedModel(run, record);
        reportModel(run, record, times);
        return -1;
    }

    network.eval();
    std::string reason;
    record.note(run.files.render, renderTrainingCheck(network, pair, trainingSeconds, run, reason),
                reason);
    writeImpulseOfSavedModel(run, record);
    reportModel(run, record, times);
    return record.unwritten.empty() ? 0 : -1;
}

} // namespace drux
