#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvex
{

// What a run found where it resumes from: a previous model it trains on from.
struct ResumeFile
{
    enum class State
    {
        Missing, // nothing there: the run starts from fresh weights ("no exist <path>")
        Whole,   // a whole model: bytes holds it
        Refused, // something else: refusal is the line that ends the run
    };
    State state = State::Missing;
    std::vector<std::uint8_t> bytes;
    std::string refusal;
};

// The largest weight in size a model is resumed from. Trained models stay far
// below it (their largest weights are of the order of 10, also at learning
// rates far above the editor's); weights beyond it are damage, not training,
// and only overflow the loss or come back saved.
constexpr float kLargestResumedWeight = 1.0e4f;

// Why the weights in bytes (the little-endian floats from weightsOffset on, as
// a model file holds them) are no model a run resumes from, or empty: the
// weight rule of readResumeFile, which the trainers also apply before they
// write a model, so they never write one the next run refuses. The reason
// reads "it holds ...", "its weights are ...".
std::string unresumableWeights(const std::vector<std::uint8_t>& bytes,
                               std::size_t weightsOffset = 0);

// How far above the loss that made a save due (an epoch's mean, taken
// batch by batch before each step) the measured loss of the weights after
// that epoch may be for a save of them: at most half as much again. Both are
// estimates from a few batches, which differ that much in healthy runs; a
// diverging step lands far beyond.
constexpr float kLargestLossRiseToSave = 1.5f;
// A rise no larger than this is allowed whatever the reference: an
// error-to-signal ratio of 1e-4 is an error 40 dB below the signal, and
// models that close to it differ by nothing anyone hears.
constexpr float kNegligibleLossRise = 1.0e-4f;

// Why weights measured at loss are not to be saved, or empty. after names
// them ("the weights after epoch 3"). dueLoss is the loss that made the save
// due: loss may be at most 50 % above it. keptLoss is the lowest loss,
// measured alike, of the models the folder has held during the run (the one
// it started from, which keptName names, and the run's saves): loss may not
// rise above it by more than kNegligibleLossRise, so no save is worse than
// what the run found and saves cannot climb a little at a time.
std::string lossRiseProblem(const std::string& after, float loss, float dueLoss, float keptLoss,
                            const std::string& keptName);

// The lower of two losses, a loss that is not a finite number counting as
// none: the lowest loss of the models a folder held in a run.
float lowerLoss(float a, float b);

// Positions [from, to) in a list.
struct IndexRange
{
    std::int64_t from;
    std::int64_t to;
};

// The batches weights are measured on before a save, as ranges of one random
// order of the count windows: whole batches of batchSize, as training draws
// them. A last, smaller batch is left out unless it is the only one: a few
// windows of a quiet stretch give a ratio far above a whole batch's and would
// sway the measure alone.
std::vector<IndexRange> measureBatches(std::int64_t count, int batchSize);

// Reads the file a run resumes from (a link is followed). Only a whole model of
// its kind is trained from: a regular file of exactly wholeBytes bytes; when
// weightsOffset is not 0, an AmpParameterBlock of that kind (versionDigit) in
// front, as the trainer writes it or the editor lets a user edit it; then
// weights (the little-endian floats from weightsOffset on) that are finite,
// none larger in size than kLargestResumedWeight, and not all zero or
// subnormal, which no trained model is. Anything else there, be it short,
// long, sparse, a pipe, a device, a link to nothing, unreadable, another
// kind's header, NaN or zeros, is refused with one line that names the file
// and why; the file is neither read past its size nor touched.
ResumeFile readResumeFile(const std::string& path, std::size_t wholeBytes,
                          std::size_t weightsOffset, std::uint8_t versionDigit = 0);

} // namespace halvex
