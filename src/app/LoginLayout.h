#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Where the sign-in page's panel, logo and controls go: the full panel
    wherever it fits, a packed one on a short window, scrolled where even
    that does not fit. Keeps the scroll position; places the controls it is
    given but owns none of them. Message thread. */
class LoginLayout
{
public:
    /** The page's controls, top to bottom. The name rows count only in the
        create-account mode, the forgot and status rows only outside it. */
    struct Controls
    {
        juce::Component& nameLabel;
        juce::Component& nameEditor;
        juce::Component& emailLabel;
        juce::Component& emailField;
        juce::Component& passwordLabel;
        juce::Component& passwordField;
        juce::Component& forgotLink;
        juce::Component& statusLabel;
        juce::Component& rememberMeToggle;
        juce::Component& errorLabel;
        juce::Component& submitButton;
        juce::Component& modeLink;
    };

    explicit LoginLayout (const Controls& controlsToPlace);

    /** Places the panel and the controls in a page of this size, keeping the
        scroll position within what the content now allows. */
    void layOut (int width, int height, bool createAccountMode);

    int getScrollPosition() const noexcept { return scrollY; }
    int getMaximumScrollPosition() const noexcept { return maxScrollY; }
    /** Sets the position, kept within range, for the next layOut; false
        where it is unchanged. */
    bool setScrollPosition (int newPosition) noexcept;

    /** The panel with its margins: what a scroll bar ranges over. */
    int getContentHeight() const noexcept { return contentHeight; }
    juce::Rectangle<int> getPanelBounds() const noexcept { return panelBounds; }
    int getLogoTop() const noexcept { return logoTop; }
    int getLogoBandHeight() const noexcept { return logoBandHeight; }

    /** The least room left above and below the panel before it is packed
        tighter, and kept when it scrolls. */
    static constexpr int panelMargin = 8;

private:
    /** Spacing of the panel: the full one, or a packed one for short windows. */
    struct Spacing;
    int layOutRows (const Spacing& spacing, int width, bool createAccountMode, int top, bool place);

    Controls controls;
    juce::Rectangle<int> panelBounds;
    int logoTop = 0, logoBandHeight = 0;
    int scrollY = 0, maxScrollY = 0;
    int contentHeight = 0;
};
