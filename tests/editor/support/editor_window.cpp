#include "tests/editor/support/editor_window.h"

#include "tests/support/test_support.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace
{

// Long enough for a loaded machine; an X tool that takes longer waits on a
// display that no longer answers.
constexpr int kXToolLimitSeconds = 20;

ProgramRun xTool(const std::vector<std::string>& argv)
{
    RunOptions options;
    options.timeoutSeconds = kXToolLimitSeconds;
    return runProgramArgs(argv, options);
}

} // namespace

std::vector<std::string> visibleWindows(const std::string& field, const std::string& pattern)
{
    // Mapped windows only: JUCE can replace a window it has just made (when its
    // title bar or resizing changes), and the early one never shows.
    const ProgramRun r = xTool({"xdotool", "search", "--onlyvisible", field, pattern});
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
    const ProgramRun r = xTool({"xdotool", "getwindowgeometry", "--shell", window});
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
    xTool({"xdotool", "mousemove", "--window", window, std::to_string(x + 1),
           std::to_string(y + 27), "click", "1"});
}

long Picture::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
    {
        return -1;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) +
                    (static_cast<std::size_t>(y) * width + x) * 3;
    return (long{p[0]} << 16) | (long{p[1]} << 8) | long{p[2]};
}

Picture pictureOf(const std::string& window)
{
    // A binary PPM: "P6", width, height, 255, then the rows.
    const std::string ppm = xTool({"import", "-window", window, "-depth", "8", "ppm:-"}).output;
    std::istringstream header(ppm);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    header >> magic >> width >> height >> maximum;
    Picture picture;
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    if (!header || magic != "P6" || maximum != 255 || width <= 0 || height <= 0 ||
        ppm.size() - start < static_cast<std::size_t>(width) * height * 3)
    {
        return picture;
    }
    picture.width = width;
    picture.height = height;
    picture.rgb = ppm.substr(start, static_cast<std::size_t>(width) * height * 3);
    return picture;
}

TabBar tabBarOf(const std::string& window)
{
    // Five pixels into the 30-pixel bar, above the tabs' text: the front tab
    // is black there, a back one a plain dark grey, and the outlines between
    // them lighter; while loading the whole row is the window's background.
    const Picture picture = pictureOf(window);
    TabBar bar;
    const int row = 27 + 5;
    for (int x = 1; x + 1 < picture.width; ++x)
    {
        const long c = picture.at(x, row);
        const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
        const bool grey = r == g && g == b;
        bar.seen += grey && r < 0x08 ? 'F' : grey && r >= 0x10 && r < 0x40 ? 'B' : '.';
    }
    // A tab is a run of at least 10 front or back pixels; the tabs sit side by
    // side from the bar's start, so the first other run ends them.
    for (std::size_t x = 0; x < bar.seen.size();)
    {
        std::size_t end = x;
        while (end < bar.seen.size() && bar.seen[end] == bar.seen[x])
        {
            ++end;
        }
        if (bar.seen[x] != '.' && end - x >= 10)
        {
            if (bar.seen[x] == 'F')
            {
                bar.front = bar.front == -1 ? static_cast<int>(bar.tabs.size()) : -2;
            }
            bar.tabs.emplace_back(static_cast<int>(x), static_cast<int>(end) - 1);
        }
        else if (end - x > 3)
        {
            break;
        }
        x = end;
    }
    if (bar.front < 0 || bar.tabs.size() < 2)
    {
        bar.tabs.clear();
        bar.front = -1;
    }
    return bar;
}

std::string shownWindows()
{
    std::string list;
    for (const std::string& id : visibleWindows("--name", ""))
    {
        const Geometry g = geometryOf(id);
        std::string title = xTool({"xdotool", "getwindowname", id}).output;
        if (!title.empty() && title.back() == '\n')
        {
            title.pop_back();
        }
        list += id + " " + std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                std::to_string(g.x) + "+" + std::to_string(g.y) + " \"" + title + "\"\n";
    }
    return list.empty() ? "(none)\n" : list;
}

bool screenshot(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
    {
        std::filesystem::create_directories(folder);
    }
    return xTool({"import", "-window", "root", path}).exitCode == 0;
}

void clickClose(const std::string& window)
{
    const Geometry g = geometryOf(window);
    xTool({"xdotool", "mousemove", std::to_string(g.x + g.width - 17), std::to_string(g.y + 13),
           "click", "1"});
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
