// Morvik: the first-generation trainer. Its one argument is
// "folder?batchsize?times?delay?lr"; it trains <folder>/<name>.wav into
// <folder>/<name>.am2.
#include "first_trainer/trainer_argument.h"
#include "first_trainer/training_run.h"
#include "trainer/audio_file/guarded_run.h"

#include <iostream>

int main(int argc, char* argv[])
{
    morvik::RunParameters parameters;
    try
    {
        if (argc > 1)
        {
            parameters = morvik::parseTrainerArgument(argv[1]);
        }
    }
    catch (const morvik::ArgumentError& error)
    {
        std::cout << error.what() << std::endl;
        return -1;
    }

    // A failure inside libtorch (out of memory and the like) ends the run with
    // one line; every save already made is whole on disk.
    return halvex::runGuarded(
        [&parameters]
        {
            return morvik::runTraining(parameters.folder, parameters.batchSize, parameters.epochs,
                                       parameters.delay, parameters.learningRate);
        });
}
