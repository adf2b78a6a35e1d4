#include "training_run.h"

#include <iostream>

#include "audio_dataset.h"
#include "file_naming.h"
#include "training_pair.h"

namespace drux
{

namespace
{

int receptiveFieldFor(int mode)
{
    switch (mode)
    {
    case kModeAm4:
        return 1022;
    case kModeIr1024:
        return 1023;
    case kModeIr2048:
        return 2047;
    default:
        return 573;
    }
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
        mode = kModeAm3;
    }

    TrainingPair pair = loadTrainingPair(trainDirectory, delay, mode);
    if (!pair.usable())
    {
        std::cout << trainDirectory << " is error" << std::endl;
        return -1;
    }

    AudioDataset dataset(pair.input.get(), pair.target.get(), pair.blockCount,
                         receptiveFieldFor(mode), false);
    return 0;
}

} // namespace drux
