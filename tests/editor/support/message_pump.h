#pragma once

#include <functional>

// Runs the JUCE message loop on the calling thread (the suite's message
// thread) for about the given time, or until done() holds. Returns done().
bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMs);
void pumpMessages(int milliseconds);
// Handles every message already posted, then returns.
void pumpPendingMessages();
