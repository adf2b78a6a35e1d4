#include "editor/audio_component.h"

namespace halvex
{

AudioComponent::AudioComponent() = default;
AudioComponent::~AudioComponent() = default;

} // namespace halvex
