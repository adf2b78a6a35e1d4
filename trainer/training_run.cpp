#include "trainer/training_run.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "trainer/audio_dataset.h"
#include "audio_file/atomic_file.h"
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
    std::set<std::string> unwritten; // files whose latest write failed
    std::set<std::string> reported;  // each failing file is named once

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

// Saves the model file, then its loss record: a record is written only for a
// model that was saved, so the folder's files describe one model. A file that
// cannot be written is reported and the save stays due, so a later epoch
// tries again.
bool saveModel(const RNN& network, const RunContext& run, float bestLoss, WriteRecord& record)
{
    std::string failure;
    const bool modelWritten =
        saveWeights(network, run.currentAmpParameters, run.files.model, &failure);
    record.note(run.files.model, modelWritten, failure, true);
    if (!modelWritten)
    {
        return false;
    }
    record.modelSaved = true;
    const bool recordWritten = halvex::writeFileAtomically(
        run.files.lossRecord, [bestLoss](std::ostream& out) { out << "loss : " << bestLoss; },
        &failure);
    record.note(run.files.lossRecord, recordWritten, failure, true);
    return recordWritten;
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
        std::cout << model << " could not be written";
    }
    else if (times == 0)
    {
        std::cout << "no epoch was run";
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

// Runs the epochs; false when an epoch takes no finite step at all, which no
// later epoch can mend. A single batch that gives a non-finite loss or
// gradient is skipped and reported once.
bool train(RNN& network, const TrainingPair& pair, RunContext& run, int batchSize, int times,
           double lRate, WriteRecord& record)
{
    torch::optim::AdamW optimizer(network.parameters(), torch::optim::AdamWOptions(lRate));
    AudioDataset examples(pair.input.data(), pair.target.data(), pair.blockCount,
                          network.receptiveField, network.useCuda);
    run.inputPeak = examples.inputPeak;
    run.targetPeak = examples.targetPeak;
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
        for (auto& batch : *loader)
        {
            auto output = network.forward(batch.data);
            auto loss = selectLoss(output, batch.target, schedule.phaseCounter, run.mode);
            const float value = loss.item<float>();
            if (!stepWhenFinite(optimizer, loss))
            {
                skippedLoss = value;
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
        schedule.afterEpoch(epoch, mean, run.basicEpochs);
        elapsedMs += tickMs() - started;

        const ProgressFigures figures = progressFigures(epoch, times, elapsedMs);
        std::cout << "\r" << std::flush;
        std::cout << progressHead(schedule.fineTuning(), mean, figures.filledCells,
                                  figures.percentage);

        bool saved = false;
        if (accuracy != 0 && schedule.saveDue)
        {
            saved = saveModel(network, run, schedule.bestLoss, record);
            schedule.saveDue = !saved;
        }
        std::cout << progressSaveText(saved) << remainingTimeText(figures.remainingMs)
                  << std::flush;
        progressOpen = true;
    }
    std::cout << std::endl;
    return true;
}

} // namespace

int runTraining(RunContext& run, int batchSize, int times, int delay, double lRate)
{
    std::cout << "BatchSize : " << batchSize << std::endl;
    std::cout << "Times     : " << times << std::endl;
    std::cout << "Delay     : " << delay << std::endl;
    std::cout << "LRate     : " << lRate << std::endl;
    std::cout << "Model     : " << halvex::modeFacts(run.mode).name << std::endl;

    if (!run.files.sourceModel.empty())
    {
        const int status = preprocessNamToAm3(run.files);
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

    WriteRecord record;
    if (times != 0 && !train(network, pair, run, batchSize, times, lRate, record))
    {
        reportModel(run, record, times);
        return -1;
    }

    network.eval();
    std::string reason;
    // The loudness record goes with the model this run saved; where the
    // folder keeps an older model (or none), it keeps that model's record.
    if (record.modelStands(run.files.model))
    {
        record.note(run.files.loudness, writeLoudnessRecord(run, reason), reason);
    }
    record.note(run.files.render, renderTrainingCheck(network, pair, trainingSeconds, run, reason),
                reason);

    if (!run.files.minimumPhase.empty())
    {
        auto taps = network.fir1->weight.detach().reshape({-1}).to(torch::kCPU).contiguous();
        record.note(run.files.minimumPhase,
                    writeMinimumPhaseImpulse(run.files.minimumPhase, taps.data_ptr<float>(),
                                             static_cast<int32_t>(taps.numel()), &reason),
                    reason);
    }
    reportModel(run, record, times);
    return record.unwritten.empty() ? 0 : -1;
}

} // namespace drux
