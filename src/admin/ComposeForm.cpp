/*
 * Builds the compose form as a viewport around a Sections child holding the audience button, both
 * editors, the preview viewport and the e-mail toggle. resized shares the height between message
 * and preview, then sizes Sections, whose own resized calls layoutSections. That places each
 * control under a caption stored in sectionLabels, which Sections::paint draws. Edits only set
 * previewDirty, and the timer copies title and markup into the preview card and resizes it. A
 * desktop focus listener keeps the focused field scrolled into view.
 */
#include "admin/ComposeForm.h"

#include "ui/kit/KeyboardFocus.h"

ComposeForm::ComposeForm()
{
    // Passing false means the viewport does not delete sections, which is a member.
    setViewedComponent (&sections, false);
    // Only a vertical scroll bar is shown.
    setScrollBarsShown (true, false, false, false);
    setScrollBarThickness (8);
    setEdgeFadesEnabled (false);

    const auto placeholderColour = juce::Colours::white.withAlpha ((juce::uint8) 0x73);

    sections.addAndMakeVisible (audienceButton);

    sections.addAndMakeVisible (titleEditor);
    titleEditor.setTextToShowWhenEmpty ("Tallowmere 1.1 is out", placeholderColour);
    titleEditor.setFont (juce::Font ("SF Pro Text", 14.0f, juce::Font::plain));
    titleEditor.setIndents (12, 4);
    titleEditor.setJustification (juce::Justification::centredLeft);

    sections.addAndMakeVisible (bodyEditor);
    bodyEditor.setMultiLine (true, true);
    bodyEditor.setReturnKeyStartsNewLine (true);
    bodyEditor.setTextToShowWhenEmpty ("<p>The new version adds...</p>", placeholderColour);
    bodyEditor.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.5f, juce::Font::plain));
    bodyEditor.setIndents (12, 8);

    // Escape goes on to the sheet, which takes the focus from the editor
    // (a second Escape closes); Return in the title does nothing, and in the
    // message it starts a new line.
    titleEditor.setEscapeAndReturnKeysConsumed (false);
    // Keys that are not consumed reach ComposeSheet::keyPressed, which handles Escape.
    bodyEditor.setEscapeAndReturnKeysConsumed (false);

    // Keystrokes only mark the preview; the timer rebuilds it.
    titleEditor.onTextChange = [this] { previewDirty = true; };
    bodyEditor.onTextChange = [this] { previewDirty = true; };

    sections.addAndMakeVisible (previewViewport);
    previewViewport.setViewedComponent (&previewCard, false);
    previewViewport.setScrollBarsShown (true, false, false, false);
    previewViewport.setScrollBarThickness (8);
    previewViewport.setEdgeFadesEnabled (false);

    sections.addAndMakeVisible (emailToggle);
    emailToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 0xe0));
    emailToggle.setColour (juce::ToggleButton::tickColourId, juce::Colours::white);

    // The timer and the desktop listener start here, and the destructor removes both before the
    // members they touch are destroyed.
    startTimer (previewTickMs);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ComposeForm::~ComposeForm()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

//==============================================================================
int ComposeForm::heightFor (int message, int preview)
{
    // Four captions and gaps make 100, the audience and title rows 68, and the toggle 24, so
    // heightFor (0, 0) is 192 and the full form is 192 + 120 + 132 = 444.
    return 4 * (sectionCaptionHeight + sectionGap) + 34 + 34 + message + preview + toggleHeight;
}

juce::Rectangle<int> ComposeForm::addSection (juce::Rectangle<int>& column, const juce::String& caption, int height)
{
    // Every piece is clamped to what remains, so a short column hands out empty rectangles rather
    // than negative heights.
    sectionLabels.emplace_back (column.removeFromTop (juce::jmin (sectionCaptionHeight, column.getHeight())), caption);
    auto row = column.removeFromTop (juce::jmin (height, column.getHeight()));
    column.removeFromTop (juce::jmin (sectionGap, column.getHeight()));
    return row;
}

void ComposeForm::resized()
{
    GlassViewport::resized();

    // The message editor gives up height first, then the preview; each keeps
    // its minimum (the editor at least three lines), and whatever does not
    // fit then scrolls.
    const int available = getHeight();
    // For a height of 400, spare is 208, message gets jlimit (48, 120, 76) = 76 and preview jlimit
    // (64, 132, 132) = 132, which fits exactly. At 300, the sizes are 48 and 64, the total is 304,
    // and the form scrolls.
    const int spare = available - heightFor (0, 0);
    messageHeight = juce::jlimit (minMessageHeight, fullMessageHeight, spare - fullPreviewHeight);
    previewHeight = juce::jlimit (minPreviewHeight, fullPreviewHeight, spare - messageHeight);
    const int sectionsHeight = heightFor (messageHeight, previewHeight);

    // The view reaches into the padding on both sides of the sections' column.
    contentWidth = juce::jmax (0, getWidth() - 2 * formPadding);
    const bool scrolls = sectionsHeight > available;
    // The scroll bar's width is taken from the sections only when the content is taller than the
    // view.
    const int sectionsWidth = getWidth() - (scrolls ? getScrollBarThickness() : 0);
    const auto viewY = getViewPositionY();
    // setBounds with unchanged bounds would not call Sections::resized, so the layout is run
    // directly to pick up new message and preview heights.
    if (sections.getBounds() == juce::Rectangle<int> (0, 0, sectionsWidth, sectionsHeight))
        layoutSections();
    else
        sections.setBounds (0, 0, sectionsWidth, sectionsHeight);
    // Restores the scroll offset read before the sections were resized.
    setViewPosition (0, viewY);
}

void ComposeForm::layoutSections()
{
    auto column = sections.getLocalBounds().withTrimmedLeft (formPadding).withWidth (contentWidth);

    sectionLabels.clear();
    // The audience button grows by its glow margin into the padding around the column.
    audienceButton.setBounds (addSection (column, "SEND TO", 34).expanded (GlassButton::glowMargin));
    titleEditor.setBounds (addSection (column, "TITLE", 34));
    bodyEditor.setBounds (addSection (column, "MESSAGE  (b, i, u, a, br, p, ul, ol, li)", messageHeight));
    previewViewport.setBounds (addSection (column, "PREVIEW  -  what the recipient sees", previewHeight));
    emailToggle.setBounds (column.removeFromTop (juce::jmin (toggleHeight, column.getHeight())));
    // The preview card's width follows the preview viewport's new size, so it is laid out after
    // that viewport.
    layoutPreview();
    sections.repaint();
}

void ComposeForm::Sections::paint (juce::Graphics& g)
{
    g.setFont (juce::Font ("SF Pro Text", 11.5f, juce::Font::plain));
    g.setColour (juce::Colour (0xff8b8b9d));
    for (const auto& [area, caption] : form.sectionLabels)
        g.drawText (caption, area, juce::Justification::bottomLeft, true);
}

void ComposeForm::layoutPreview()
{
    // The card is at least 80 wide. The body is measured 24 narrower for its side margins, and 46
    // is added for the header and bottom margin that ComposePreviewCard::resized leaves around the
    // body.
    const int w = juce::jmax (80, previewViewport.getMaximumVisibleWidth());
    previewCard.setBounds (0, 0, w, previewCard.body.getHeightForWidth (w - 24) + 46);
}

//==============================================================================
void ComposeForm::globalFocusChanged (juce::Component*)
{
    // The field with its caption above it.
    KeyboardFocus::keepFocusedFieldInView (*this, sections, sectionCaptionHeight);
}

void ComposeForm::timerCallback()
{
    // Ticks without edits do nothing, so typing costs only a flag until the next tick.
    if (! previewDirty)
        return;

    previewDirty = false;
    previewCard.title = titleEditor.getText();
    previewCard.body.setHtml (bodyEditor.getText());
    layoutPreview();
    previewCard.repaint();
}
