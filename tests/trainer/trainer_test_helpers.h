#pragma once

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// A temporary folder removed with the object.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/trainer_test_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchFolder()
    {
        std::filesystem::remove_all(path);
    }
    std::string operator/(const std::string& name) const
    {
        return (std::filesystem::path(path) / name).string();
    }
    std::string path;
};

// Collects standard output while alive.
class StdoutCapture
{
public:
    StdoutCapture() : old(std::cout.rdbuf(buffer.rdbuf()))
    {
    }
    ~StdoutCapture()
    {
        std::cout.rdbuf(old);
    }
    std::string text() const
    {
        return buffer.str();
    }

private:
    std::stringstream buffer;
    std::streambuf* old;
};

// Writes a two-channel 32-bit float training pair.
void writePair(const std::string& path, const std::vector<float>& left,
               const std::vector<float>& right, unsigned rate = 44100);

struct ProgramRun
{
    int exitCode;
    std::string output;
};

// Runs a program with one argument (no shell) and collects its standard output.
ProgramRun runProgram(const std::string& program, const std::string& argument);
