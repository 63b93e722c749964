#pragma once

#include "ui/kit/ListItem.h"

/** A section heading of a RowList: small, spaced, upper-case text sitting
    8 px above its bottom edge. Message thread. */
class ListHeading : public ListItem
{
public:
    static constexpr int height = 40;

    explicit ListHeading (const juce::String& text);

    const juce::String& getText() const noexcept { return text; }

    int getItemHeight() const override { return height; }
    void paint (juce::Graphics&) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListHeading)
};
