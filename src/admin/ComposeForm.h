#pragma once

#include "admin/ComposePreviewCard.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/GlassViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

/** The compose sheet's form, everything above Send and Cancel: the audience
    button, the title, the markup message, its preview and the e-mail option,
    each section under a caption. It is its own scrolling view: when it is
    too short, the message editor gives up height first, down to its minimum
    (three lines of its font), then the preview down to its own (the card's
    title and a line); below that the sections scroll. The field that takes
    the focus is scrolled into view with its caption. Typing only marks the
    preview; a timer rebuilds it. Message thread only. */
class ComposeForm : public GlassViewport,
                    private juce::Timer,
                    private juce::FocusChangeListener
{
public:
    static constexpr int previewTickMs = 166;
    /** Heights of the message editor and the preview when there is room. */
    static constexpr int fullMessageHeight = 120;
    static constexpr int minMessageHeight = 48;
    static constexpr int fullPreviewHeight = 132;
    static constexpr int minPreviewHeight = 64;
    /** Room on each side of the sections' column: the audience button's glow
        and focus ring, and the scroll bar, lie there. */
    static constexpr int formPadding = GlassButton::glowMargin;

    ComposeForm();
    ~ComposeForm() override;

    GlassButton& getAudienceButton() noexcept { return audienceButton; }
    const GlassButton& getAudienceButton() const noexcept { return audienceButton; }
    juce::TextEditor& getTitleEditor() noexcept { return titleEditor; }
    const juce::TextEditor& getTitleEditor() const noexcept { return titleEditor; }
    juce::TextEditor& getBodyEditor() noexcept { return bodyEditor; }
    const juce::TextEditor& getBodyEditor() const noexcept { return bodyEditor; }
    juce::ToggleButton& getEmailToggle() noexcept { return emailToggle; }
    const juce::ToggleButton& getEmailToggle() const noexcept { return emailToggle; }
    ComposePreviewCard& getPreviewCard() noexcept { return previewCard; }
    juce::Viewport& getPreviewViewport() noexcept { return previewViewport; }

    void resized() override;

private:
    void timerCallback() override;
    /** Moving between two fields tells no parent, so the form follows the
        focus here (posted by the framework, after the move). */
    void globalFocusChanged (juce::Component* focused) override;
    /** Places the sections for the sections' width. */
    void layoutSections();
    void layoutPreview();
    /** Scrolls so that the focused field (with its caption) shows. */
    juce::Rectangle<int> addSection (juce::Rectangle<int>& column, const juce::String& caption, int height);

    static constexpr int sectionCaptionHeight = 15;
    static constexpr int sectionGap = 10;
    static constexpr int toggleHeight = 24;

    /** The sections' height for message and preview heights: four sections
        (caption, control, gap), then the e-mail option. */
    static int heightFor (int messageHeight, int previewHeight);

    /** Holds the sections and the e-mail option, and draws the captions. */
    class Sections : public juce::Component
    {
    public:
        explicit Sections (ComposeForm& formToDrawFor) : form (formToDrawFor) {}
        void paint (juce::Graphics& g) override;
        void resized() override { form.layoutSections(); }

    private:
        ComposeForm& form;
    };

    GlassButton audienceButton { "Everyone with an account" };
    juce::TextEditor titleEditor;
    juce::TextEditor bodyEditor;
    GlassViewport previewViewport;
    ComposePreviewCard previewCard;
    juce::ToggleButton emailToggle { "Also send this as an email" };
    Sections sections { *this };
    int contentWidth = 0;
    int messageHeight = fullMessageHeight;
    int previewHeight = fullPreviewHeight;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> sectionLabels;
    bool previewDirty = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComposeForm)
};
