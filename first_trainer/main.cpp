// Morvik: the first-generation trainer. Its one argument is
// "folder?batchsize?times?delay?lr"; it trains <folder>/<name>.wav into
// <folder>/<name>.am2.
#include "common/thread_count.h"
#include "common/trainer_arguments.h"
#include "first_trainer/training_run.h"
#include "audio_file/guarded_run.h"

#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    halvex::printLinesAsTheyCome();
    // Before libtorch starts a thread: its OpenMP pool is sized by it.
    for (const std::string& warning : halvex::limitThreadVariables())
    {
        std::cout << warning << std::endl;
    }
    halvex::TrainerArguments arguments;
    std::string error;
    if (!halvex::parseTrainerCommandLine(halvex::ArgumentForm::Morvik, argc, argv, arguments,
                                         error))
    {
        std::cout << error << std::endl;
        return -1;
    }

    // A failure inside libtorch (out of memory and the like) ends the run with
    // one line; every save already made is whole on disk.
    return halvex::runGuarded(
        [&arguments]
        {
            return morvik::runTraining(arguments.trainDirectory, arguments.batchSize,
                                       arguments.times, arguments.delay, arguments.lRate);
        });
}
