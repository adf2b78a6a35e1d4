/*
 * Writes two outputs of a run: a loudness record made from the run's input peak, and a stereo
 * render that puts the network's output beside the target. The render feeds the network one-second
 * windows in order and carries its recurrent state from each window into the next.
 */
#include "trainer/check_render.h"

#include <algorithm>

#include "audio_file/atomic_file.h"
#include "audio_file/wav_aiff_file.h"

namespace drux
{

halvex::FileToWrite loudnessRecord(const RunContext& run)
{
    // The lambda holds run by reference, so run must outlive the returned FileToWrite until it is
    // saved.
    return {run.files.loudness,
            [&run](std::ostream& out) { out << "source loundness : " << run.inputPeak; }};
}

bool renderTrainingCheck(RNN& network, const TrainingPair& pair, int trainingSeconds,
                         const RunContext& run, std::string& reason)
{
    constexpr int kSecond = kTrainingRate;
    // The first second only supplies history, so ten training seconds give nine rendered seconds.
    // Zero or fewer gives none.
    const int seconds = std::max(trainingSeconds - 1, 0);
    const int history = network.receptiveField;
    const auto device = network.useCuda ? torch::kCUDA : torch::kCPU;

    halvex::WavAiffFile render;
    render.setChannelCount(2);
    render.setFrameCount(seconds * kSecond);
    render.sampleRate = kTrainingRate;
    render.bitDepth = 32;

    torch::NoGradGuard noGradients;
    auto state =
        torch::zeros({1, 1, 16}, torch::TensorOptions().dtype(torch::kFloat32).device(device));
    for (int s = 1; s <= seconds; ++s)
    {
        // Each window starts history samples before second s, so the network sees its receptive
        // field ahead of the second it renders.
        const float* start = pair.input.data() + static_cast<int64_t>(s) * kSecond - history;
        // from_blob wraps the pair's memory without owning it. clone makes a tensor of its own
        // before the move to the device and the division by the peak.
        auto window = torch::from_blob(const_cast<float*>(start), {1, 1, history + kSecond})
                          .clone()
                          .to(device) /
                      run.inputPeak;
        auto result = network.forwardWithState(window, state);
        state = result.second;
        auto output = result.first.reshape({-1}).to(torch::kCPU).contiguous();
        const float* rendered = output.data_ptr<float>();
        const size_t frame = static_cast<size_t>(s - 1) * kSecond;
        std::copy(rendered, rendered + kSecond, render.samples[0].begin() + frame);
        const float* target = pair.target.data() + static_cast<int64_t>(s) * kSecond;
        for (int j = 0; j < kSecond; ++j)
        {
            render.samples[1][frame + static_cast<size_t>(j)] = target[j] / run.targetPeak;
        }
    }
    return render.saveToFile(run.files.render, &reason);
}

} // namespace drux
