#include "common/train_mode.h"

#include "common/model_file.h"

namespace halvex
{

namespace
{

// One row per mode, in the order of the mode numbers. Columns: mode, name;
// the suffixes of the pair, model file, bare weights, loss record, loudness
// record, check render, minimum-phase impulse and source model; trained as,
// impulse response, input convolution taps, GRU bias, fir1 taps, fir2 taps,
// version digit, body bytes.
// clang-format off
constexpr ModeFacts kModes[] = {
    {TrainMode::Am3, "AM3",
     "_am3.wav", ".am3Data", ".am3", ".am3lossrec", ".am3loundness", "_am3_train.wav", "", "",
     TrainMode::Am3, false, 64, false, 256, 256, '3', 6144},
    {TrainMode::Am4, "AM4",
     "_am4.wav", ".am4Data", ".am4", ".am4lossrec", ".am4loundness", "_am4_train.wav", "", "",
     TrainMode::Am4, false, 0, true, 512, 512, '4', 7808},
    {TrainMode::Ir1024, "IR 1024",
     "_ir1024.wav", ".ir1024", ".ir1024", ".ir1024lossrec", ".ir1024loundness", "_ir1024_train.wav",
     "_impulse1024.wav", "",
     TrainMode::Ir1024, true, 0, false, 1024, 0, 0, 4096},
    {TrainMode::Ir2048, "IR 2048",
     "_ir2048.wav", ".ir2048", ".ir2048", ".ir2048lossrec", ".ir2048loundness", "_ir2048_train.wav",
     "_impulse2048.wav", "",
     TrainMode::Ir2048, true, 0, false, 2048, 0, 0, 8192},
    {TrainMode::NamToAm3, "NAM_TO_AM3",
     "_am3.wav", ".am3Data", ".am3", ".am3lossrec", ".am3loundness", "_am3_train.wav", "", ".nam",
     TrainMode::Am3, false, 64, false, 256, 256, '3', 6144},
};
// clang-format on

static_assert(sizeof kModes / sizeof kModes[0] == kTrainModeCount,
              "the mode table must have one row per mode");

// A mode's number is its row.
constexpr bool rowsInNumberOrder()
{
    for (int i = 0; i < kTrainModeCount; ++i)
    {
        if (static_cast<int>(kModes[i].mode) != i)
        {
            return false;
        }
    }
    return true;
}
static_assert(rowsInNumberOrder(), "the mode table must list the modes in number order");

} // namespace

int ModeFacts::receptiveField() const
{
    int field = firstFilterTaps - 1;
    if (inputConvolutionTaps > 0)
    {
        field += inputConvolutionTaps - 1;
    }
    if (secondFilterTaps > 0)
    {
        field += secondFilterTaps - 1;
    }
    return field;
}

std::size_t ModeFacts::modelFileBytes() const
{
    return bodyBytes + (impulseResponse ? 0 : kAmpParameterBlockSize);
}

TrainMode trainModeFromNumber(int number)
{
    return number >= 0 && number < kTrainModeCount ? kModes[number].mode : TrainMode::Am3;
}

const ModeFacts& modeFacts(TrainMode mode)
{
    return kModes[static_cast<int>(mode)];
}

} // namespace halvex
