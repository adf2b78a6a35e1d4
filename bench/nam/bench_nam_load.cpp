// Loads one .nam file and says how it went: "loaded" or "refused: <reason>".
// bench/nam/loader_memory runs it under GNU time to take the loader's peak
// memory on forged files; it prints no figures itself.
#include "nam/model_loader.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: bench_nam_load FILE.nam\n");
        return 2;
    }
    try
    {
        nam::loadNamModel(argv[1]);
        std::printf("loaded\n");
    }
    catch (const std::exception& e)
    {
        std::printf("refused: %.200s\n", e.what());
    }
    return 0;
}
