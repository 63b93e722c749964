#pragma once

// Round trips to the display while a test runs, as the tooltip window and
// menus make them now and then: each one reads the events that have arrived
// into the client library's queue, where they would wait for the next event
// unless the window gets them read.
#include <juce_gui_basics/juce_gui_basics.h>

namespace hubtest
{

/** Asks the display where the pointer is as often as the message loop
    allows, for as long as it exists. */
struct PointerPoller : juce::Timer
{
    PointerPoller() { startTimer (1); }
    ~PointerPoller() override { stopTimer(); }
    void timerCallback() override { position = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition(); }
    juce::Point<float> position;
};

} // namespace hubtest
