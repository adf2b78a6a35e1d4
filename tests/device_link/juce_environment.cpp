#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{

// The link's timer needs a message manager; the test thread plays the message thread.
// Timer callbacks are never dispatched: the tests call timerCallback themselves.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juce.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

} // namespace
