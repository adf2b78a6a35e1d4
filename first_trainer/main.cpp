// Morvik: the first-generation trainer. Its one argument is
// "folder?batchsize?times?delay?lr"; it trains <folder>/<name>.wav into
// <folder>/<name>.am2.
#include "string_split.h"
#include "trainer_argument.h"
#include "training_run.h"

#include <c10/util/Exception.h>

#include <exception>
#include <iostream>
#include <string>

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
    std::string failure;
    try
    {
        return morvik::runTraining(parameters.folder, parameters.batchSize, parameters.epochs,
                                   parameters.delay, parameters.learningRate);
    }
    catch (const c10::Error& error)
    {
        failure = error.what_without_backtrace();
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    catch (...)
    {
        failure = "unknown failure";
    }
    std::cout << "error: " << halvex::splitString(failure, "\n").front() << std::endl;
    return -1;
}
