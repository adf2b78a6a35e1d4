#pragma once

#include "editor/logic/amp_model_image.h"

namespace halvex
{

// The device page's boxes, word for word.
namespace DeviceWarning
{
constexpr const char kNoDevice[] = "No Device Found";
constexpr const char kLinkFailed[] = "Connected Failed";
constexpr const char kBadIrFile[] = "Use the correct format IR file!";
} // namespace DeviceWarning

// The device page's link and what its "Send" and "Save" buttons need: the amplifier's need
// a model and the link, the impulse response's need a loaded impulse response and the link.
// Their lights show the same rules.
class DevicePageRules
{
public:
    bool isLinked() const
    {
        return linked;
    }
    bool isIrLoaded() const
    {
        return irLoaded;
    }
    void setIrLoaded(bool loaded)
    {
        irLoaded = loaded;
    }
    bool ampReady(const AmpModelImage& amp) const
    {
        return linked && amp.modelLength > 0;
    }
    bool irReady() const
    {
        return linked && irLoaded;
    }

    // "Link" pressed: true while linked, when the press ends the link (and the loss that
    // follows is no failure); false when it should look for a device instead.
    bool pressLink();
    // The link came or went. True when a loss nobody asked for is to be reported.
    bool linkChanged(bool connected);

private:
    bool linked = false;
    bool disconnectRequested = false;
    bool irLoaded = false;
};

} // namespace halvex
