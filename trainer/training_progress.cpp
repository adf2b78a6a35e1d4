/*
 * Works out the trainer's per-epoch figures: where fine-tuning starts, the quality byte, when a
 * save is due, and the text of the console's progress line. afterEpoch is called once per epoch,
 * before the save decision reads saveDue. progressFigures turns the epoch count and the time taken
 * into the numbers that progressHead and remainingTimeText print.
 */
#include "trainer/training_progress.h"

#include <cmath>
#include <cstdio>

namespace drux
{

int computeBasicEpochs(int times)
{
    return static_cast<int>(static_cast<float>(times) * 0.6f);
}

uint8_t accuracyByteFor(float mean)
{
    if (mean > 10.0f || std::isnan(mean))
    {
        return 0;
    }
    const float percent = (1.0f - mean) * 100.0f;
    // Casting through int32 and then uint32 keeps only the low byte, so means above 1 wrap: 2.5
    // gives a percent of -150, whose low byte is 106.
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(percent)) & 0xffu);
}

void SaveSchedule::afterEpoch(int epoch, float mean, int basicEpochs)
{
    if (epoch >= basicEpochs)
    {
        ++phaseCounter;
    }
    // The counter equals 2 only once, at the second epoch at or past basicEpochs, so the best loss
    // restarts there whatever it held.
    if (phaseCounter == 2)
    {
        bestLoss = mean;
        saveDue = true;
    }
    if (epoch % 20 == 0 && bestLoss > mean)
    {
        bestLoss = mean;
        saveDue = true;
    }
}

ProgressFigures progressFigures(int epoch, int times, int elapsedMs)
{
    const float done = static_cast<float>(epoch + 1);
    ProgressFigures figures;
    // Example: epoch 4 of 50 gives done 5, so 2 filled cells and 10 percent.
    figures.filledCells = static_cast<int>(done * 20.0f / static_cast<float>(times));
    figures.percentage = static_cast<int>(done / static_cast<float>(times) * 100.0f);
    // The average is truncated to whole milliseconds: epoch 9 of 100 after 5000 ms gives 500 ms,
    // times 90 epochs left, so 45000.
    const int perEpoch = static_cast<int>(static_cast<float>(elapsedMs) / done);
    figures.remainingMs = static_cast<int64_t>(times - epoch - 1) * perEpoch;
    return figures;
}

std::string progressHead(bool fineTuning, float mean, int filledCells, int percentage)
{
    std::string line = "     ";
    line += fineTuning ? "FineTuning " : "BasicTuning";
    line += "       ";
    char loss[64];
    std::snprintf(loss, sizeof loss, "%.8f", static_cast<double>(mean));
    line += loss;
    line += "      [";
    for (int cell = 0; cell < 20; ++cell)
    {
        line += cell < filledCells ? '>' : '_';
        if (cell == 9)
        {
            // The percentage always takes three characters after the tenth cell: 5 gives "  5%",
            // 42 " 42%" and 100 "100%".
            const int hundredsTens = percentage / 10;
            if (percentage >= 100)
            {
                line += std::to_string(hundredsTens);
            }
            else
            {
                line += ' ';
                line += hundredsTens == 0 ? ' ' : static_cast<char>('0' + hundredsTens);
            }
            line += static_cast<char>('0' + percentage % 10);
            line += '%';
        }
    }
    line += "]      ";
    return line;
}

std::string progressSaveText(bool saved)
{
    return saved ? "config saved ...   " : std::string(19, ' ');
}

std::string remainingTimeText(int64_t remainingMs)
{
    const int64_t s = remainingMs / 1000;
    // More than 99999 hours would not fit in the five-character hours field.
    if (s / 3600 > 99999)
    {
        return " >4166 days";
    }
    char hours[16];
    std::snprintf(hours, sizeof hours, "%02d", static_cast<int>(s / 3600));
    char text[32];
    std::snprintf(text, sizeof text, "%5s:%02d:%02d", hours, static_cast<int>((s / 60) % 60),
                  static_cast<int>(s % 60));
    return text;
}

} // namespace drux
