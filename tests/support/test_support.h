#pragma once

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

// A fresh folder under the system temporary folder, removed with the object.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string operator/(const std::string& name) const
    {
        return (std::filesystem::path(path) / name).string();
    }
    std::string path;
};

// Collects what is written to standard output while alive.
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

struct ProgramRun
{
    int exitCode;
    std::string output;
};

// Runs a program with one argument (no shell) and collects its standard output.
ProgramRun runProgram(const std::string& program, const std::string& argument);
