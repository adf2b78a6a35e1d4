// Writes the training signals: the editor's WAV files into one folder and the
// trainer's raw built-in signals into another. The same bytes on every run.

#include "signals/signal_files.h"
#include "signals/training_signals.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace halvex::signals;
    if (argc != 3)
    {
        std::cerr << "usage: signal_generator <folder for the WAV files> <folder for the raw "
                     "signals>\n";
        return 2;
    }
    const std::string wavFolder = argv[1];
    const std::string rawFolder = argv[2];
    try
    {
        for (const SignalFile& file : signalFiles())
        {
            const std::string& folder =
                file.format == SignalFormat::WavPcm24 ? wavFolder : rawFolder;
            const std::string path = folder + "/" + file.name;
            writeFileReplacing(path, signalFileBytes(file));
            std::cout << "wrote " << path << " (" << file.length << " samples at "
                      << static_cast<int>(file.rate) << " Hz)\n";
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "signal_generator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
