#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** One row of an InfoSheet (known there as InfoSheet::Item): a caption, a
    value of up to two lines, and an optional action that gets the row's More
    button, so that a menu can be shown at it. */
struct InfoSheetItem
{
    juce::String label;
    juce::String value;
    std::function<void (juce::Component&)> action;
};
