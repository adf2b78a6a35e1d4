// HalvexYev: the editor's entry point.
#include "editor/halvex_utils_application.h"

#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    // JUCE's windowing crashes without an X display: say so plainly instead.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "HalvexYev: no X display could be opened (is DISPLAY set?); the "
                             "editor needs a graphical desktop.\n");
        return 1;
    }
    XCloseDisplay(display);

    juce::JUCEApplicationBase::createInstance = &halvex::createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
