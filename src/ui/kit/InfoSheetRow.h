#pragma once

#include "ui/kit/GlassButton.h"
#include "ui/kit/InfoSheetItem.h"

#include <memory>

/** One label-and-value row of an InfoSheet, 54 px tall, with a separator line
    at its top (all but the first row) and a More button when its item has an
    action. Message thread. */
class InfoSheetRow : public juce::Component
{
public:
    static constexpr int height = 54;

    InfoSheetRow (InfoSheetItem item, bool showSeparator);

    const juce::String& getLabel() const noexcept { return label; }
    const juce::String& getValue() const noexcept { return value; }
    bool hasSeparator() const noexcept { return showSeparator; }

    /** The More button, or nullptr when the row has no action. */
    GlassButton* getMoreButton() const noexcept { return moreButton.get(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::String label, value;
    std::function<void (juce::Component&)> action;
    bool showSeparator;
    std::unique_ptr<GlassButton> moreButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoSheetRow)
};
