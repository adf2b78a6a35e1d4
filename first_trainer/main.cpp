// Morvik: the first-generation trainer. Its one argument is
// "folder?batchsize?times?delay?lr"; it trains <folder>/<name>.wav into
// <folder>/<name>.am2.
#include "trainer_argument.h"
#include "training_run.h"

#include <exception>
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

    try
    {
        return morvik::runTraining(parameters.folder, parameters.batchSize, parameters.epochs,
                                   parameters.delay, parameters.learningRate);
    }
    catch (const std::exception& error)
    {
        // A failure inside libtorch (out of memory and the like) ends the run
        // with one line; every save already made is whole on disk.
        std::cout << std::flush;
        std::cout << "error: " << error.what() << std::endl;
        return -1;
    }
}
