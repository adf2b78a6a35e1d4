#include "tests/editor/support/message_pump.h"

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own one-message step of its dispatch loop. With modal loops off there
// is no runDispatchLoopUntil, and stopping runDispatchLoop stops message
// posting for good, so the suites step the loop themselves.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
        {
            return done();
        }
        if (!juce::dispatchNextMessageOnSystemQueue(true))
        {
            juce::Thread::sleep(1);
        }
    }
    return true;
}

void pumpMessages(int milliseconds)
{
    pumpMessagesUntil([] { return false; }, milliseconds);
}

void pumpPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}
