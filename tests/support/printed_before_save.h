#pragma once

#include <string>
#include <utility>
#include <vector>

// What a program printed to its standard output, a pipe, by the time it had
// renamed the file name into folder count times (a save completing there).
// The rename follows the program's earlier writes, so whatever it had handed
// to the pipe before is read here; what it still held in a buffer is not. The
// program is killed then. saved is false, and output holds all it printed,
// when the program ended first or timeoutSeconds passed.
struct PrintedBeforeSave
{
    bool saved = false;
    std::string output;
};
PrintedBeforeSave
printedBeforeSave(const std::vector<std::string>& argv, const std::string& folder,
                  const std::string& name, int count, int timeoutSeconds,
                  const std::vector<std::pair<std::string, std::string>>& environment = {});
