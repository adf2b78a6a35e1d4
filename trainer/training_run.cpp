#include "training_run.h"

#include <chrono>
#include <cmath>
#include <iostream>

#include "atomic_file.h"
#include "audio_dataset.h"
#include "check_render.h"
#include "cpu_training.h"
#include "file_naming.h"
#include "losses.h"
#include "minimum_phase.h"
#include "nam_to_am3.h"
#include "network.h"
#include "training_pair.h"
#include "training_progress.h"
#include "weight_files.h"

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

bool writeLossRecord(const std::string& trainDirectory, int mode, float bestLoss)
{
    return halvex::writeFileAtomically(trainFilePath(trainDirectory, lossRecordSuffix(mode)),
                                       [bestLoss](std::ostream& out) { out << "loss : " << bestLoss; });
}

// Saves the loss record and the model file; a file that cannot be written is
// reported and the save stays due, so a later epoch tries again.
bool saveModel(const RNN& network, const std::string& trainDirectory, int mode, float bestLoss)
{
    const bool recordWritten = writeLossRecord(trainDirectory, mode, bestLoss);
    const std::string modelPath = trainFilePath(trainDirectory, modelFileSuffix(mode));
    const bool modelWritten = saveWeights(network, modelPath);
    if (!recordWritten)
    {
        std::cerr << "\nerror: cannot write "
                  << trainFilePath(trainDirectory, lossRecordSuffix(mode)) << std::endl;
    }
    if (!modelWritten)
    {
        std::cerr << "\nerror: cannot write " << modelPath << std::endl;
    }
    return recordWritten && modelWritten;
}

// Runs the epochs; false when the loss stops being a finite number, which no
// later epoch can mend.
bool train(RNN& network, const TrainingPair& pair, bool useCuda, const std::string& trainDirectory,
           int batchSize, int times, double lRate, int mode)
{
    torch::optim::AdamW optimizer(network.parameters(), torch::optim::AdamWOptions(lRate));
    auto dataset = AudioDataset(pair.input.get(), pair.target.get(), pair.blockCount,
                                network.receptiveField, useCuda)
                       .map(torch::data::transforms::Stack<>());
    auto loader = torch::data::make_data_loader<torch::data::samplers::RandomSampler>(
        std::move(dataset), torch::data::DataLoaderOptions().batch_size(batchSize));

    std::cout << "|      Status      |      Loss      |             Epoch            |      Print  "
                 "     |      Leftime      |"
              << std::endl;

    SaveSchedule schedule;
    int elapsedMs = 0;
    for (int epoch = 0; epoch < times; ++epoch)
    {
        const int started = tickMs();
        float sum = 0.0f;
        int batches = 0;
        for (auto& batch : *loader)
        {
            auto output = network.forward(batch.data);
            auto loss = selectLoss(output, batch.target, schedule.phaseCounter, mode);
            optimizer.zero_grad();
            loss.backward();
            optimizer.step();
            sum += loss.item<float>();
            ++batches;
        }
        const float mean = sum / static_cast<float>(batches);
        if (!std::isfinite(mean))
        {
            // After the first epoch the progress line waits for its end.
            std::cout << (epoch > 0 ? "\n" : "") << "error: the loss is " << mean << " in epoch "
                      << epoch + 1 << "; training stopped." << std::endl;
            return false;
        }
        const uint8_t accuracy = accuracyByteFor(mean);
        schedule.afterEpoch(epoch, mean, basicEpochs);
        elapsedMs += tickMs() - started;

        const ProgressFigures figures = progressFigures(epoch, times, elapsedMs);
        std::cout << "\r" << std::flush;
        std::cout << progressHead(schedule.fineTuning(), mean, figures.filledCells,
                                  figures.percentage);

        bool saved = false;
        if (accuracy != 0 && schedule.saveDue)
        {
            saved = saveModel(network, trainDirectory, mode, schedule.bestLoss);
            schedule.saveDue = !saved;
        }
        std::cout << progressSaveText(saved) << remainingTimeText(figures.remainingMs)
                  << std::flush;
    }
    std::cout << std::endl;
    return true;
}

} // namespace

int runTraining(std::string trainDirectory, int batchSize, int times, int delay, double lRate,
                int mode)
{
    std::cout << "BatchSize : " << batchSize << std::endl;
    std::cout << "Times     : " << times << std::endl;
    std::cout << "Delay     : " << delay << std::endl;
    std::cout << "LRate     : " << lRate << std::endl;
    std::cout << "Model     : " << modeName(mode) << std::endl;

    if (mode == kModeNamToAm3)
    {
        const int status = preprocessNamToAm3(trainDirectory);
        if (status != 0)
        {
            return status;
        }
        mode = kModeAm3;
    }

    const TrainingPair pair = loadTrainingPair(trainDirectory, delay, mode);
    const int trainingSeconds = pair.blockCount * kBlockSize / kTrainingRate;
    if (!pair.usable())
    {
        std::cout << trainDirectory << " is error" << std::endl;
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
    RNN network(useCuda, mode);
    loadWeights(network, trainDirectory, trainName(trainDirectory));
    network.to(useCuda ? torch::kCUDA : torch::kCPU);

    if (times != 0 && !train(network, pair, useCuda, trainDirectory, batchSize, times, lRate, mode))
    {
        return -1;
    }

    network.eval();
    writeLoudnessRecord(trainDirectory, mode);
    renderTrainingCheck(network, pair, trainingSeconds, useCuda, trainDirectory, mode);

    if (mode == kModeIr1024 || mode == kModeIr2048)
    {
        auto taps = network.fir1->weight.detach().reshape({-1}).to(torch::kCPU).contiguous();
        writeMinimumPhaseImpulse(trainFilePath(trainDirectory, minimumPhaseSuffix(mode)),
                                 taps.data_ptr<float>(), static_cast<int32_t>(taps.numel()));
    }
    return 0;
}

} // namespace drux
