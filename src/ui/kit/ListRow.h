#pragma once

#include "ui/kit/GlassButton.h"
#include "ui/kit/ListItem.h"

#include <functional>

/** One glass row of a RowList: a title, an optional detail line, an optional
    action button and an optional More button (three dots) at the far right.
    Each button shows exactly while its callback is set. A callback may
    change the row (setAction from its own action) or clear the list that
    holds it: the row calls a copy and touches nothing of itself afterwards.
    Message thread. */
class ListRow : public ListItem
{
public:
    static constexpr int height = 66;

    explicit ListRow (const juce::String& title);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getDetail() const noexcept { return detail; }

    /** Replaces the detail line; an equal text changes nothing. */
    void setDetail (const juce::String& text);

    /** Sets the action button's text and callback; an empty callback hides
        the button. */
    void setAction (const juce::String& buttonText, std::function<void()> callback);

    /** Sets what the More button does; it is handed the More button, so that
        a menu can be shown at it. An empty callback hides the button. */
    void setMoreAction (std::function<void (juce::Component&)> callback);

    /** The width of the action button's visible box for its current text. */
    int getActionButtonWidth() const;

    int getItemHeight() const override { return height; }
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Public: owners tint and disable it. */
    GlassButton actionButton { "Action" };
    GlassButton moreButton { "More" };

private:
    juce::String title, detail;
    std::function<void()> actionCallback;
    std::function<void (juce::Component&)> moreCallback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListRow)
};
