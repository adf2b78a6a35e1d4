#pragma once

#include "editor/audio_component.h"
#include "editor/kestra_von_param.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace halvex
{

class CUSBConnect;

// The device view: the tabs "AM&IR" (the device page) and "TRAIN" (the record
// and train page) over the whole component. The view owns both pages; the
// connection belongs to the main component.
class KestraVonView : public juce::Component
{
public:
    explicit KestraVonView(CUSBConnect* connection);
    ~KestraVonView() override;

    void resized() override;

    juce::TabbedComponent& tabbedComponent()
    {
        return *tabs;
    }

private:
    std::unique_ptr<juce::TabbedComponent> tabs;
    AudioComponent audioPage;
    std::unique_ptr<KestraVonParam> devicePage;
};

} // namespace halvex
