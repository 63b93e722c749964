#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The strip at the top of the library page that says what the start is
    finishing of the work a killed Hub left ("Finishing an interrupted update
    of <product>... 1,234 of 4,096 files"), with a thin progress bar. It only
    shows: no focus, no clicks. Message thread. */
class RecoveryBanner : public juce::Component
{
public:
    RecoveryBanner();

    /** fraction: 0..1, or below 0 while the amount of work is not known. */
    void show (const juce::String& text, double fraction);

    const juce::String& getText() const noexcept { return text; }
    double getFraction() const noexcept { return fraction; }

    /** The height the page gives it, and the gap below it. */
    static constexpr int height = 52;
    static constexpr int gap = 10;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::String text;
    double fraction = -1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecoveryBanner)
};
