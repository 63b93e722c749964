#include "app/LoginLayout.h"

/** Heights above the column (margin, logo band, gap), the gaps between rows
    (after a text field, after the smaller rows, above the mode link) and the
    margin below. A packed panel also leaves out the error and status rows
    while they are hidden. */
struct LoginLayout::Spacing
{
    int top, logoBand, belowLogo;
    int fieldGap, smallGap, linkGap;
    int bottom;
    bool packed;
};

LoginLayout::LoginLayout (const Controls& controlsToPlace)
    : controls (controlsToPlace)
{
}

int LoginLayout::layOutRows (const Spacing& spacing, int width, bool createAccountMode, int top, bool place)
{
    const int half = width / 2;
    const int x = half - half / 2 + 40;
    const int columnWidth = half > 80 ? half - 80 : 0;
    int y = top;

    auto row = [&] (juce::Component& component, int height)
    {
        if (place)
            component.setBounds (x, y, columnWidth, height);
        y += height;
    };
    auto takesRoom = [&spacing] (const juce::Component& label) { return ! spacing.packed || label.isVisible(); };

    if (createAccountMode)
    {
        row (controls.nameLabel, 18);
        row (controls.nameEditor, 36);
        y += spacing.fieldGap;
    }

    row (controls.emailLabel, 18);
    row (controls.emailField, 36);
    y += spacing.fieldGap;
    row (controls.passwordLabel, 18);
    row (controls.passwordField, 36);
    y += spacing.smallGap;

    if (! createAccountMode)
    {
        row (controls.forgotLink, 20);
        if (takesRoom (controls.statusLabel))
            row (controls.statusLabel, 20);
        y += spacing.smallGap;
    }

    row (controls.rememberMeToggle, 24);
    y += spacing.smallGap;
    if (takesRoom (controls.errorLabel))
    {
        row (controls.errorLabel, 20);
        y += spacing.smallGap;
    }

    if (place)
        controls.submitButton.setBounds (x + (columnWidth - 200) / 2, y, 200, 40);
    y += 40 + spacing.linkGap;

    row (controls.modeLink, 20);
    return y - top;
}

void LoginLayout::layOut (int w, int h, bool createAccountMode)
{
    // The full panel wherever it fits; a short window (the smallest one at a
    // large scale is 333 high) gets the packed one, which scrolls when even
    // that does not fit.
    constexpr Spacing full { 25, 60, 15, 10, 5, 10, 25, false };
    constexpr Spacing packed { 12, 36, 8, 6, 3, 6, 14, true };

    auto panelHeightWith = [&] (const Spacing& spacing)
    {
        return spacing.top + spacing.logoBand + spacing.belowLogo
               + layOutRows (spacing, w, createAccountMode, 0, false) + spacing.bottom;
    };

    const auto& spacing = panelHeightWith (full) + 2 * panelMargin <= h ? full : packed;
    const int panelHeight = panelHeightWith (spacing);
    contentHeight = panelHeight + 2 * panelMargin;

    maxScrollY = juce::jmax (0, contentHeight - h);
    scrollY = juce::jlimit (0, maxScrollY, scrollY);
    const int panelY = maxScrollY > 0 ? panelMargin - scrollY : h / 2 - panelHeight / 2;

    panelBounds = { w / 2 - (w / 2) / 2, panelY, w / 2, panelHeight };
    logoTop = panelY + spacing.top;
    logoBandHeight = spacing.logoBand;
    layOutRows (spacing, w, createAccountMode, logoTop + spacing.logoBand + spacing.belowLogo, true);
}

bool LoginLayout::setScrollPosition (int newPosition) noexcept
{
    newPosition = juce::jlimit (0, maxScrollY, newPosition);
    if (newPosition == scrollY)
        return false;
    scrollY = newPosition;
    return true;
}
