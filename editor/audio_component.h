#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

// The "TRAIN" page: records a training pair and starts the trainers.
class AudioComponent : public juce::Component
{
public:
    AudioComponent();
    ~AudioComponent() override;
};

} // namespace halvex
