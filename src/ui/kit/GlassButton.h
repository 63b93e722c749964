#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The Hub's button: a translucent glass panel with a white text or icon,
    optionally tinted with a colour that also makes it glow. The panel is the
    bounds inset by glowMargin on every side; that margin holds the glow and
    takes no clicks, so owners place a button by its visible box grown by
    glowMargin. Clicks arrive through onClick. Message thread. */
class GlassButton : public juce::Button
{
public:
    static constexpr int glowMargin = 12;

    explicit GlassButton (const juce::String& text);

    /** Shows the icon (see HubIcons) in place of the text. */
    void setIcon (int iconNumber);
    std::optional<int> getIcon() const noexcept { return icon; }

    /** Tints the panel and gives it a glow; only while enabled. */
    void setTintColour (juce::Colour colour);
    void clearTint();
    std::optional<juce::Colour> getTintColour() const noexcept { return tint; }

    /** The colour a tint is drawn in: its HSB brightness raised to at least
        0.8, hue, saturation and alpha kept. */
    static juce::Colour glowColourFor (juce::Colour tintColour);

    /** The visible panel in the button's own coordinates. */
    juce::Rectangle<float> getPanelBounds() const;

    bool hitTest (int x, int y) override;
    /** Return and Space press the button while it has the keyboard focus. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** Reached by Tab out of sight in a scrolling page, the button scrolls
        into view: a focus ring nobody sees helps nobody. */
    void focusGained (FocusChangeType cause) override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void paintGlow (juce::Graphics& g, juce::Colour colour, bool highlighted, bool down) const;
    void paintContent (juce::Graphics& g, bool enabled) const;

    std::optional<int> icon;
    std::optional<juce::Colour> tint;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassButton)
};
