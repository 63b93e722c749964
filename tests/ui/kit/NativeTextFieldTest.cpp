/*
 * Tests NativeTextField through its public editor member. The mode argument decides password
 * masking, and the field sets up its editor's bounds, font, indent and placeholder. The
 * placeholder is drawn muted and disappears once text is typed. Return, Escape and focus changes
 * reach the owner's callbacks when driven through a real desktop window. findCaret walks the
 * editor's children to see whether a caret is showing when focus arrives.
 */
#include "support/RealInput.h"
#include "support/RenderProbe.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/NativeTextField.h"

#include <gtest/gtest.h>

namespace
{
// Depth-first search for the first CaretComponent below parent; it returns nullptr when there is
// none at any depth.
juce::CaretComponent* findCaret (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* caret = dynamic_cast<juce::CaretComponent*> (child))
            return caret;
        if (auto* nested = findCaret (*child))
            return nested;
    }
    return nullptr;
}
} // namespace

TEST (NativeTextField, PasswordModeMasksOnlyInModeOne)
{
    // Each pair is a mode and its expected password character; a zero character means no masking,
    // and mode 2 shows that higher modes do not mask.
    const std::pair<int, juce::juce_wchar> cases[] = { { 0, 0 }, { 1, 0x2022 }, { 2, 0 } };
    for (auto [mode, mask] : cases)
    {
        NativeTextField field (mode, "Enter your password");
        EXPECT_EQ (field.editor.getPasswordCharacter(), mask) << mode;
    }
}

TEST (NativeTextField, EditorIsSetUpInTheHubStyle)
{
    NativeTextField field (0, "Enter your email");
    field.setSize (260, 36);
    // After setSize the editor fills the whole field, from the origin at the field's full size.
    EXPECT_EQ (field.editor.getBounds(), juce::Rectangle<int> (0, 0, 260, 36));
    EXPECT_TRUE (field.editor.isVisible());
    EXPECT_EQ (field.editor.getParentComponent(), &field);
    EXPECT_EQ (field.editor.getTextToShowWhenEmpty(), juce::String ("Enter your email"));
    EXPECT_EQ (field.editor.getFont(), makeHubFont ("Thin", 14.0f));
    EXPECT_EQ (field.editor.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_EQ (field.editor.getLeftIndent(), 12);
    EXPECT_EQ (field.editor.getTopIndent(), 0);
    EXPECT_FALSE (field.editor.isMultiLine());
    EXPECT_FALSE (field.editor.isReadOnly());
}

TEST (NativeTextField, PlaceholderShowsInMutedColourUntilTyping)
{
    hubtest::ScopedHubLookAndFeel lnf;
    NativeTextField field (0, "Enter your email");
    field.setSize (260, 36);

    // The placeholder's ink, away from where one typed character would go.
    const juce::Rectangle<int> farRight (40, 0, 220, 36);
    // Ink means a green channel above 0x40; brightest returns the highest green value anywhere in
    // the image.
    auto isInk = [] (juce::Colour c) { return c.getGreen() > 0x40; };
    auto brightest = [] (const juce::Image& image)
    {
        int best = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = juce::jmax (best, (int) image.getPixelAt (x, y).getGreen());
        return best;
    };

    auto empty = hubtest::renderComponent (field);
    EXPECT_GT (hubtest::countPixels (empty, farRight, isInk), 20);
    // Muted, never the text colour (thin strokes seldom cover a whole pixel).
    EXPECT_LE (brightest (empty), HubColours::textMuted.getGreen() + 2);
    EXPECT_GT (brightest (empty), 0x50);

    int changes = 0;
    field.onTextChange = [&] { ++changes; };
    field.editor.insertTextAtCaret ("a");
    // The change notice may arrive through the message loop; the extra pump afterwards lets any
    // second, duplicate notice arrive so the count of 1 is meaningful.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return changes > 0; }));
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (changes, 1);

    auto typed = hubtest::renderComponent (field);
    EXPECT_EQ (hubtest::countPixels (typed, farRight, isInk), 0);
    // The typed text must be brighter than the muted colour by more than 40 in green.
    EXPECT_GT (brightest (typed), HubColours::textMuted.getGreen() + 40);
}

TEST (NativeTextField, KeysAndFocusReachTheOwner)
{
    // The keyboard focus: another test's window on a shared display takes it.
    if (hubtest::handedToPrivateDisplay())
        return;
    hubtest::ScopedHubLookAndFeel lnf;
    juce::Component content;
    content.setSize (300, 100);
    NativeTextField field (1, "Enter your password");
    field.setBounds (10, 10, 260, 36);
    content.addAndMakeVisible (field);
    hubtest::DesktopWindow window (content, 300, 100);

    int returns = 0, changes = 0, focusGains = 0;
    bool caretShownAtFocus = false;
    // Records, at the moment of the callback, whether the editor holds focus and already shows a
    // visible caret.
    field.onFocusGained = [&]
    {
        ++focusGains;
        auto* caret = findCaret (field.editor);
        caretShownAtFocus = field.editor.hasKeyboardFocus (false) && caret != nullptr && caret->isVisible();
    };

    ASSERT_TRUE (window.focus (field.editor));
    EXPECT_GE (focusGains, 1);
    EXPECT_TRUE (caretShownAtFocus);

    // Return without an owner callback: nothing happens, nothing breaks.
    field.editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // Pressing Return with no onReturnKey set must pass without a crash once the posted messages
    // are handled.
    ASSERT_TRUE (hubtest::pumpPostedMessages());

    field.onReturnKey = [&] { ++returns; };
    field.onTextChange = [&] { ++changes; };
    field.editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return returns == 1; }));
    // Return in a single-line editor inserts nothing, so no change is reported.
    EXPECT_EQ (changes, 0);

    // Escape gives the focus away and reports neither Return nor a change.
    const auto gainsBefore = focusGains;
    field.editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // Passing true to hasKeyboardFocus counts children too, so the focus must have left the editor
    // entirely.
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! field.editor.hasKeyboardFocus (true); }));
    ASSERT_TRUE (hubtest::pumpPostedMessages());
    EXPECT_EQ (focusGains, gainsBefore);
    EXPECT_EQ (returns, 1);
    EXPECT_EQ (changes, 0);
}

TEST (NativeTextField, PasswordFieldNeverDrawsItsText)
{
    hubtest::ScopedHubLookAndFeel lnf;
    NativeTextField masked (1, {});
    NativeTextField shown (0, {});
    for (auto* field : { &masked, &shown })
    {
        field->setSize (260, 36);
        // False sets the text without a change notification; both fields get the same thin
        // strokes.
        field->editor.setText ("lllll", false);
    }
    // Five bullets are wider blobs than five thin "l" strokes: the rendered
    // ink differs, and the masked field's text reads back unchanged.
    auto a = hubtest::renderComponent (masked);
    auto b = hubtest::renderComponent (shown);
    int differing = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 260; ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    // More than 10 of the 260 by 36 pixels must differ between the masked and the plain rendering.
    EXPECT_GT (differing, 10);
    // Masking changes only what is drawn; the stored text is the typed text.
    EXPECT_EQ (masked.editor.getText(), juce::String ("lllll"));
}
