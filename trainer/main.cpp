// MorvikDRUX: trains an amplifier model or an impulse response from the
// training pair in one folder, as its single argument says.
#include <iostream>
#include <string>

#include "common/thread_count.h"
#include "common/trainer_arguments.h"
#include "audio_file/guarded_run.h"
#include "trainer/training_progress.h"
#include "trainer/training_run.h"

namespace
{

constexpr int kVersion[] = {1, 3, 1};

void printBanner()
{
    std::cout << "************** Halvex ALG Department **************" << std::endl;
    std::cout << "* YEV version : " << kVersion[0] << "." << kVersion[1] << "." << kVersion[2]
              << std::endl;
    std::cout << "**************************************************" << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    halvex::printLinesAsTheyCome();
    printBanner();
    // Before libtorch or the kernels start a thread: they size their pools by it.
    for (const std::string& warning : halvex::limitThreadVariables())
    {
        std::cout << warning << std::endl;
    }

    halvex::TrainerArguments arguments;
    std::string error;
    if (!halvex::parseTrainerCommandLine(halvex::ArgumentForm::MorvikDrux, argc, argv, arguments,
                                         error))
    {
        std::cout << error << std::endl;
        return -1;
    }
    // The process's one run.
    drux::RunContext run(arguments.trainDirectory, *arguments.mode);
    if (argc > 1)
    {
        run.basicEpochs = drux::computeBasicEpochs(arguments.times);
    }
    // Whatever escapes the run ends it with one line; every file already
    // saved is whole on disk.
    return halvex::runGuarded(
        [&arguments, &run]
        {
            return drux::runTraining(run, arguments.batchSize, arguments.times, arguments.delay,
                                     arguments.lRate);
        });
}
