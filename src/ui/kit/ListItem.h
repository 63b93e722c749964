#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An entry of a RowList: a component that says how tall it wants to be. */
class ListItem : public juce::Component
{
public:
    using juce::Component::Component;

    /** The entry's height in pixels. */
    virtual int getItemHeight() const = 0;
};
