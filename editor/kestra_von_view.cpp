#include "editor/kestra_von_view.h"

namespace halvex
{

KestraVonView::KestraVonView(CUSBConnect* connection)
{
    devicePage = std::make_unique<KestraVonParam>(connection);
    tabs = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    tabs->setTabBarDepth(30);
    tabs->addTab("AM&IR", juce::Colour(0xff000000), devicePage.get(), false);
    tabs->addTab("TRAIN", juce::Colour(0xff000000), &audioPage, false);
    addAndMakeVisible(*tabs);
}

KestraVonView::~KestraVonView()
{
    // The pages go in the order devicePage, audioPage, tabs; the tab bar must
    // not keep pointers to them meanwhile.
    tabs->clearTabs();
    devicePage.reset();
}

void KestraVonView::resized()
{
    tabs->setBounds(0, 0, getWidth(), getHeight());
}

} // namespace halvex
