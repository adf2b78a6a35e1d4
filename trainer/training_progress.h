#pragma once

#include <cstdint>
#include <string>

namespace drux
{

// The run's basicEpochs for a given Times: Times x 0.6 in single precision,
// truncated: 5000 -> 3000, 7 -> 4, 1 -> 0.
int computeBasicEpochs(int times);

// The epoch's quality byte: 0 above a mean of 10, else the low byte of
// (1 - mean) x 100 truncated (so 0.05 gives 95, 2.5 gives 106, NaN gives 0).
uint8_t accuracyByteFor(float mean);

// Phase and save bookkeeping of a run, advanced once per epoch.
struct SaveSchedule
{
    int phaseCounter = 0; // finished epochs at or past basicEpochs; 2+ means fine-tuning
    float bestLoss = 100000.0f;
    bool saveDue = false;

    // Applies an epoch's mean: counts the phase, restarts the best loss at the
    // first fine-tuning epoch, and makes a save due at every 20th epoch that
    // beats the best loss. Call after the epoch, before its save decision.
    void afterEpoch(int epoch, float mean, int basicEpochs);

    bool fineTuning() const
    {
        return phaseCounter >= 2;
    }
};

// Epoch-derived progress numbers, in single precision as the console shows them.
struct ProgressFigures
{
    int filledCells;
    int percentage;
    int64_t remainingMs; // 64 bits: a run of 2^31 epochs overflows 32
};
ProgressFigures progressFigures(int epoch, int times, int elapsedMs);

// The progress line up to the end of its Epoch column (the caller returns
// the carriage first).
std::string progressHead(bool fineTuning, float mean, int filledCells, int percentage);

// The Print column.
std::string progressSaveText(bool saved);

// The Leftime column: hours (5 wide, at least two digits), minutes, seconds;
// " >4166 days" for more than the 99999 hours the column holds.
std::string remainingTimeText(int64_t remainingMs);

} // namespace drux
