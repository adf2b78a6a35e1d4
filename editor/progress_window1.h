#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

// The "Connecting..." window: an endless progress bar, no cancel button. Its worker waits
// until notify() is called (a notification given before the wait ends it at once); the
// window closes at the next 100 ms check after the worker ends. Reusable.
class ProgressWindow1 : public juce::ThreadWithProgressWindow
{
public:
    ProgressWindow1() : juce::ThreadWithProgressWindow("Connecting...", true, false, 10000, "") {}

    ~ProgressWindow1() override
    {
        // A worker still waiting would only be killed after the 10 s time-out.
        signalThreadShouldExit();
        notify();
        stopThread(10000);
    }

    void run() override
    {
        setProgress(-1.0);
        wait(-1);
    }
};

} // namespace halvex
