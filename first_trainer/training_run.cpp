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
#include <vector>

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

// The batches weights are measured on before a save (halvex::measureBatches):
// the frames in one random order drawn for the whole run, so the folder's
// weights and every candidate are measured on the same batches.
struct MeasureSet
{
    torch::Tensor input;
    torch::Tensor target;
    std::vector<torch::Tensor> batches; // indices of each batch's frames
};

MeasureSet measureSet(const torch::Tensor& input, const torch::Tensor& target, int32_t batchSize)
{
    const int64_t count = input.size(0);
    const torch::Tensor order =
        torch::randperm(count, torch::TensorOptions().dtype(torch::kLong)).to(input.device());
    MeasureSet set{input, target, {}};
    for (const halvex::IndexRange& batch : halvex::measureBatches(count, batchSize))
    {
        set.batches.push_back(order.slice(0, batch.from, batch.to));
    }
    return set;
}

// The mean loss of the network's weights as they stand over the measure's
// batches: no gradients, one forward pass.
float measuredLoss(RNN& network, const MeasureSet& set)
{
    torch::NoGradGuard noGradients;
    double sum = 0.0;
    for (const torch::Tensor& batch : set.batches)
    {
        sum += preEmphasisEsrLoss(network.forward(set.input.index_select(0, batch)),
                                  set.target.index_select(0, batch))
                   .item<float>();
    }
    return static_cast<float>(sum / static_cast<double>(set.batches.size()));
}

// Why the weights as they stand after epoch (from 0) are not to be saved, or
// empty with loss set to their loss over the whole pair. An epoch's mean is
// taken batch by batch before each step, so it is no loss of these weights:
// they are measured here. They must be finite, give a finite loss, be weights
// the next run resumes from, and give a loss not clearly above dueLoss (the
// epoch's mean that made the save due) nor above keptLoss, the lowest of the
// weights the folder has held in the run, which keptName names.
std::string unfitToSave(RNN& network, const MeasureSet& set, int32_t epoch, float dueLoss,
                        float keptLoss, const std::string& keptName, float& loss)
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
    loss = measuredLoss(network, set);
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
    return halvex::lossRiseProblem(after, loss, dueLoss, keptLoss, keptName);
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
    // Shares the dataset's storage.
    const MeasureSet measure = measureSet(examples->input, examples->target, batchSize);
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
    // The lowest loss of the weights the folder has held in the run: those
    // resumed, or the untrained network's (about silence) when there were
    // none, then each save's. No save may be worse than what the run found,
    // nor climb from one save to the next.
    float keptLoss = measuredLoss(*network, measure);
    std::string keptName = resumed ? "the weights the folder holds" : "the untrained network";
    // False when the weights were held back: the save then stays due.
    auto save = [&](int32_t epoch, float dueLoss)
    {
        float loss = 0.0f;
        const std::string unfit =
            unfitToSave(*network, measure, epoch, dueLoss, keptLoss, keptName, loss);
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
            keptLoss = halvex::lowerLoss(keptLoss, loss);
            keptName = "the weights the folder holds";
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
