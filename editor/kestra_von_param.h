#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

class CUSBConnect;

// The "AM&IR" page: the amplifier model and the impulse-response panel.
class KestraVonParam : public juce::Component
{
public:
    explicit KestraVonParam(CUSBConnect* connection);
    ~KestraVonParam() override;
};

} // namespace halvex
