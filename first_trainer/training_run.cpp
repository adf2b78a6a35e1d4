#include "first_trainer/training_run.h"

#include "common/file_naming.h"
#include "common/resume_file.h"
#include "first_trainer/audio_dataset.h"
#include "first_trainer/losses.h"
#include "first_trainer/rnn.h"
#include "first_trainer/training_pair.h"
#include "first_trainer/weights_file.h"

#include <ATen/Context.h>
#include <torch/torch.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

namespace morvik
{

namespace
{

constexpr int32_t networkHiddenSize = 16;
constexpr int32_t saveInterval = 20;

// The run's last line: where its weights are, or why none were saved;
// withheld says why a save that fell due was not made.
void reportWeights(const std::string& path, bool saved, bool failed, int32_t epochs, float lastLoss,
                   const std::string& withheld = "")
{
    if (saved && !failed)
    {
        std::cout << "model saved to " << path << std::endl;
        return;
    }
    std::cout << "no model saved: ";
    if (failed)
    {
        std::cout << path << " could not be written";
    }
    else if (epochs == 0)
    {
        std::cout << "no epoch was run";
    }
    else if (!withheld.empty())
    {
        std::cout << withheld;
    }
    else
    {
        std::cout << "no epoch's loss fell below 0.99 (the last was " << lastLoss << ")";
    }
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored))
    {
        std::cout << "; " << path << " stays as it was";
    }
    std::cout << std::endl;
}

// The mean loss of the network's weights as they stand over the whole pair
// (input and target windows) in order, in batches of the run's size: no
// gradients, one forward pass.
float measuredLoss(RNN& network, const torch::Tensor& input, const torch::Tensor& target,
                   int32_t batchSize)
{
    torch::NoGradGuard noGradients;
    const int64_t count = input.size(0);
    double sum = 0.0;
    int32_t batches = 0;
    for (int64_t from = 0; from < count; from += batchSize)
    {
        const int64_t to = std::min<int64_t>(count, from + batchSize);
        sum +=
            preEmphasisEsrLoss(network.forward(input.slice(0, from, to)), target.slice(0, from, to))
                .item<float>();
        ++batches;
    }
    return static_cast<float>(sum / batches);
}

// Why the weights as they stand after epoch (from 0) are not to be saved, or
// empty with loss set to their loss over the whole pair. An epoch's mean is
// taken batch by batch before each step, so it is no loss of these weights:
// they are measured here. They must be finite, give a finite loss, be weights
// the next run resumes from, and give a loss not clearly above dueLoss (the
// epoch's mean that made the save due) nor above folderLoss, that of the
// weights the folder holds (NaN: none).
std::string unfitToSave(RNN& network, const torch::Tensor& input, const torch::Tensor& target,
                        int32_t batchSize, int32_t epoch, float dueLoss, float folderLoss,
                        float& loss)
{
    const std::string after = "the weights after epoch " + std::to_string(epoch + 1);
    torch::NoGradGuard noGradients;
    for (const torch::Tensor& parameter : network.parameters())
    {
        if (!torch::isfinite(parameter).all().item<bool>())
        {
            return after + " are not finite numbers";
        }
    }
    loss = measuredLoss(network, input, target, batchSize);
    if (!std::isfinite(loss))
    {
        // NaN's sign means nothing; it prints as "nan" either way.
        std::ostringstream text;
        text << after << " give a loss of " << (std::isnan(loss) ? std::nanf("") : loss);
        return text.str();
    }
    const std::string unresumable = halvex::unresumableWeights(weightsToBytes(network));
    if (!unresumable.empty())
    {
        return after + " would be refused by the next run: " + unresumable;
    }
    return halvex::lossRiseProblem(after, loss, dueLoss, folderLoss);
}

} // namespace

uint8_t accuracyByte(float meanLoss)
{
    if (std::isnan(meanLoss) || meanLoss > 1.0f)
    {
        return 0;
    }
    return static_cast<uint8_t>((1.0f - meanLoss) * 100.0f);
}

bool saveDueAfterEpoch(int32_t epochIndex, uint8_t accuracy)
{
    return epochIndex % saveInterval == 0 && accuracy != 0;
}

int32_t runTraining(const std::string& folder, int32_t batchSize, int32_t epochs, int32_t delay,
                    double learningRate)
{
    std::cout << "batchsize " << batchSize << std::endl;
    std::cout << "times " << epochs << std::endl;
    std::cout << "delay " << delay << std::endl;
    std::cout << "lr " << learningRate << std::endl;

    const std::string weightsPath = halvex::trainFilePath(folder, ".am2");
    // Its one file is looked at before the pair is read, as MorvikDRUX's are.
    const std::string unwritable = halvex::unwritableRunFilesLine({}, weightsPath);
    if (!unwritable.empty())
    {
        std::cout << unwritable << std::endl;
        return -1;
    }

    TrainingPair pair = loadTrainingPair(folder, delay, batchSize);
    std::cout << pair.summary << pair.error << std::flush;
    if (!pair.usable())
    {
        std::cout << folder << " is error" << std::endl;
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
    }

    auto network = std::make_shared<RNN>(networkHiddenSize, useCuda);
    // The loader fills the parameters on the CPU, so resume before the move.
    if (!loadWeights(*network, weightsPath))
    {
        return -1;
    }
    network->to(useCuda ? torch::Device(torch::kCUDA) : torch::Device(torch::kCPU));
    // Weights resumed from are those a save must not be clearly worse than.
    std::error_code ignored;
    const bool resumed = std::filesystem::exists(weightsPath, ignored);

    if (epochs == 0)
    {
        reportWeights(weightsPath, false, false, epochs, 0.0f);
        return 0;
    }

    torch::optim::AdamW optimizer(network->parameters(), torch::optim::AdamWOptions(learningRate));

    std::string refusal;
    auto examples = AudioDataset::make(pair.input.data(), pair.target.data(), pair.frameCount,
                                       useCuda, refusal);
    if (!examples)
    {
        std::cout << std::endl << "error: " << refusal << std::endl;
        return -1;
    }
    // The whole pair for measuring weights before a save; shares the storage.
    const torch::Tensor wholeInput = examples->input;
    const torch::Tensor wholeTarget = examples->target;
    auto dataset = std::move(*examples).map(torch::data::transforms::Stack<>());
    auto loader = torch::data::make_data_loader<torch::data::samplers::RandomSampler>(
        std::move(dataset), torch::data::DataLoaderOptions()
                                .batch_size(static_cast<size_t>(batchSize))
                                .workers(0)
                                .enforce_ordering(true)
                                .drop_last(false));

    // A save that fails is named once; the run fails unless a later save
    // mends it.
    bool saved = false;
    bool failed = false;
    bool reported = false;
    std::string withheld;
    // The loss of the weights the folder holds, measured once when they are
    // the ones resumed from; NaN while it holds none.
    float folderLoss =
        resumed ? measuredLoss(*network, wholeInput, wholeTarget, batchSize) : std::nanf("");
    // False when the weights were held back: the save then stays due.
    auto save = [&](int32_t epoch, float dueLoss)
    {
        float loss = 0.0f;
        const std::string unfit = unfitToSave(*network, wholeInput, wholeTarget, batchSize, epoch,
                                              dueLoss, folderLoss, loss);
        if (!unfit.empty())
        {
            withheld = unfit;
            return false;
        }
        std::string reason;
        const bool written = saveWeights(*network, weightsPath, &reason);
        if (!written && !reported)
        {
            std::cout << "error: cannot write " << weightsPath << ": " << reason << std::endl;
            reported = true;
        }
        saved = saved || written;
        failed = !written;
        if (written)
        {
            folderLoss = loss;
        }
        return true;
    };
    // The loss that made a held-back save due. The weights of one epoch can
    // be worse than its mean (its steps overshoot), so such a save is tried
    // again after each later epoch, as MorvikDRUX carries its due saves. NaN
    // while no save is due.
    float dueLoss = std::nanf("");
    float lastLoss = 0.0f;
    uint8_t accuracy = 0;
    for (int32_t epoch = 0; epoch < epochs; ++epoch)
    {
        float lossSum = 0.0f;
        int32_t batchCount = 0;
        for (auto& batch : *loader)
        {
            const torch::Tensor output = network->forward(batch.data);
            const torch::Tensor loss = preEmphasisEsrLoss(output, batch.target);
            optimizer.zero_grad();
            loss.backward();
            optimizer.step();
            lossSum += loss.item<float>();
            ++batchCount;
        }
        const float mean = lossSum / static_cast<float>(batchCount);
        if (!std::isfinite(mean))
        {
            // No later epoch can mend it; the last save stays as it was.
            std::cout << "error: the loss is " << mean << " in epoch " << epoch + 1
                      << "; training stopped." << std::endl;
            reportWeights(weightsPath, saved, failed, epochs, lastLoss,
                          withheld.empty()
                              ? "training stopped in epoch " + std::to_string(epoch + 1)
                              : withheld);
            return -1;
        }
        lastLoss = mean;
        accuracy = accuracyByte(mean);
        std::cout << "Epoch [" << epoch + 1 << "/" << epochs << "], Loss: " << mean << "\n";
        if (saveDueAfterEpoch(epoch, accuracy))
        {
            dueLoss = mean;
        }
        if (!std::isnan(dueLoss) && accuracy != 0 && save(epoch, dueLoss))
        {
            dueLoss = std::nanf("");
        }
    }
    if (accuracy != 0)
    {
        save(epochs - 1, lastLoss);
    }
    reportWeights(weightsPath, saved, failed, epochs, lastLoss, withheld);
    return failed ? -1 : 0;
}

} // namespace morvik
