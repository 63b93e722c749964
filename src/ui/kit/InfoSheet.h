#pragma once

#include "ui/kit/GlassButton.h"
#include "ui/kit/InfoSheetItem.h"
#include "ui/kit/InfoSheetList.h"

#include <functional>
#include <vector>

/** A modal, read-only card of label and value rows over a dimmed, blurred
    picture of the window. It covers its parent (the window's top-level
    component) and follows its size, takes the keyboard focus when added, and
    closes on Done, Escape or a press outside the card by posting a call to
    onClose, in which the owner deletes it; it never hides or deletes itself.
    Message thread. */
class InfoSheet : public juce::Component
{
public:
    using Item = InfoSheetItem;

    InfoSheet (const juce::String& title, const juce::String& subtitle, std::vector<Item> items);
    ~InfoSheet() override;

    /** Called (posted) after any dismissal while the sheet still exists. */
    std::function<void()> onClose;

    /** Keeps a reduced, blurred snapshot of the component to paint behind
        the card. Call before adding the sheet to it. */
    void captureBackground (juce::Component& component);

    /** Posts the close call. */
    void dismiss();

    /** The card in the sheet's coordinates, for the sheet's current size. */
    juce::Rectangle<int> getCardBounds() const;

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getSubtitle() const noexcept { return subtitle; }
    const juce::Image& getBackground() const noexcept { return background; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    InfoSheetList& getList() noexcept { return list; }
    GlassButton& getDoneButton() noexcept { return doneButton; }

    void mouseDown (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void parentSizeChanged() override;

private:
    int getHeaderHeight() const noexcept;
    void fillParent();

    juce::String title, subtitle;
    juce::Image background;
    juce::Viewport viewport;
    InfoSheetList list;
    GlassButton doneButton { "Done" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoSheet)
};
