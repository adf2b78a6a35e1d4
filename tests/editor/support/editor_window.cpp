#include "tests/editor/support/editor_window.h"

#include "tests/support/test_support.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

std::vector<std::string> visibleWindows(const std::string& field, const std::string& pattern)
{
    // Mapped windows only: JUCE can replace a window it has just made (when its
    // title bar or resizing changes), and the early one never shows.
    const ProgramRun r = runProgramArgs({"xdotool", "search", "--onlyvisible", field, pattern});
    std::vector<std::string> ids;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty())
        {
            ids.push_back(line);
        }
    }
    return ids;
}

std::vector<std::string> windowsTitled(const std::string& title)
{
    return visibleWindows(
        "--name",
        "^" + std::regex_replace(title, std::regex(R"([()\.\[\]*+?^$|\\])"), R"(\$&)") + "$");
}

std::string waitForWindowTitled(const std::string& title, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50)
    {
        const auto ids = windowsTitled(title);
        if (!ids.empty())
        {
            return ids.front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

Geometry geometryOf(const std::string& window)
{
    const ProgramRun r = runProgramArgs({"xdotool", "getwindowgeometry", "--shell", window});
    Geometry g;
    std::smatch m;
    const std::string text = r.output;
    for (const auto& [key, field] : std::vector<std::pair<std::string, int Geometry::*>>{
             {"X", &Geometry::x}, {"Y", &Geometry::y}, {"WIDTH", &Geometry::width},
             {"HEIGHT", &Geometry::height}})
    {
        if (std::regex_search(text, m, std::regex(key + "=(-?\\d+)")))
        {
            g.*field = std::stoi(m[1]);
        }
    }
    return g;
}

void clickContent(const std::string& window, int x, int y)
{
    runProgramArgs({"xdotool", "mousemove", "--window", window, std::to_string(x + 1),
                    std::to_string(y + 27), "click", "1"});
}

bool screenshot(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
    {
        std::filesystem::create_directories(folder);
    }
    return runProgramArgs({"import", "-window", "root", path}).exitCode == 0;
}

void clickClose(const std::string& window)
{
    const Geometry g = geometryOf(window);
    runProgramArgs({"xdotool", "mousemove", std::to_string(g.x + g.width - 17),
                    std::to_string(g.y + 13), "click", "1"});
}

int closeByClicking(BackgroundProcess& program, const std::string& window, int timeoutMs)
{
    int code = -1000;
    for (int waited = 0; waited < timeoutMs && code == -1000; waited += 500)
    {
        clickClose(window);
        code = program.waitForExit(500);
    }
    return code;
}
