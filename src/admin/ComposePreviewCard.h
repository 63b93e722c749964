#pragma once

#include "ui/kit/HtmlLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The compose form's preview: the message drawn like an unread card of the
    message panel (title, red dot, today's date, the markup body). The card
    is as tall as its body needs; its viewport scrolls it. Message thread. */
class ComposePreviewCard : public juce::Component
{
public:
    ComposePreviewCard();
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::String title;
    HtmlLabel body;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComposePreviewCard)
};
