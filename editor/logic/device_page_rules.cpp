/*
 * Tracks the link and whether a disconnect was requested, so that only a loss nobody asked for
 * gets reported.
 */
#include "editor/logic/device_page_rules.h"

namespace halvex
{

bool DevicePageRules::pressLink()
{
    if (linked)
    {
        disconnectRequested = true;
    }
    return linked;
}

bool DevicePageRules::linkChanged(bool connected)
{
    linked = connected;
    if (connected)
    {
        return false;
    }
    const bool asked = disconnectRequested;
    disconnectRequested = false;
    return !asked;
}

} // namespace halvex
