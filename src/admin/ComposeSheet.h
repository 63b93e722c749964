#pragma once

#include "catalogue/Product.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/HtmlLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

class AuthManager;
struct PageFetchReply;

/** The administrators' form for a new message: over a blurred picture of
    the window, a glass card with the audience (everyone, or the owners of an
    active product) and its live recipient count, a title, a markup body, a
    preview drawn like an unread message card, an e-mail option, Send and
    Cancel. Send asks first; the count and the send run on detached workers
    of their own and come back only while the sheet exists.

    Counts are numbered: only the reply of the latest count (the audience
    shown) is applied, and until it arrives the count is unknown. The sheet
    asks to be closed through a posted message; its opener deletes it there.
    Message thread only. */
class ComposeSheet : public juce::Component,
                     private juce::Timer,
                     private juce::FocusChangeListener
{
public:
    static constexpr int previewTickMs = 166;
    static constexpr int countTimeoutMs = 10000;
    static constexpr int sendTimeoutMs = 20000;
    /** Heights of the message editor and the preview when there is room;
        the editor shrinks first, down to its minimum (three lines of its
        font), then the preview down to its own (the card's title and a
        line). Below that the form scrolls inside the card instead. */
    static constexpr int fullMessageHeight = 120;
    static constexpr int minMessageHeight = 48;
    static constexpr int fullPreviewHeight = 132;
    static constexpr int minPreviewHeight = 64;

    /** The AuthManager is not owned and outlives the sheet. */
    ComposeSheet (AuthManager* authManager, std::vector<Product> products);
    ~ComposeSheet() override;

    std::function<void()> onClosed;
    std::function<void()> onSent;

    /** Keeps a quarter-size blurred snapshot of the component (the window's
        top-level component) to paint behind the card. */
    void captureBackdrop (juce::Component& component);

    void mouseDown (const juce::MouseEvent&) override {}
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void parentSizeChanged() override;
    void paint (juce::Graphics& g) override;
    /** Escape in an editor leaves the editor (the draft stays, the sheet
        takes the focus); Escape anywhere else in the sheet closes it. */
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** The preview card: drawn like an unread card of the message panel. */
    class PreviewCard : public juce::Component
    {
    public:
        PreviewCard();
        void paint (juce::Graphics& g) override;
        void resized() override;

        juce::String title;
        HtmlLabel body;
    };

    //==============================================================================
    // Read access for the opener and tests.
    GlassButton& getAudienceButton() noexcept { return audienceButton; }
    juce::TextEditor& getTitleEditor() noexcept { return titleEditor; }
    juce::TextEditor& getBodyEditor() noexcept { return bodyEditor; }
    juce::ToggleButton& getEmailToggle() noexcept { return emailToggle; }
    GlassButton& getSendButton() noexcept { return sendButton; }
    GlassButton& getCancelButton() noexcept { return cancelButton; }
    PreviewCard& getPreviewCard() noexcept { return previewCard; }
    juce::Viewport& getPreviewViewport() noexcept { return previewViewport; }
    /** The scrolling part of the card: everything above Send and Cancel. */
    juce::Viewport& getFormViewport() noexcept { return formViewport; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    bool isStatusError() const noexcept { return statusIsError; }
    const juce::String& getSelectedProductId() const noexcept { return selectedProductId; }
    bool isAudienceEveryone() const noexcept { return audienceIsEveryone; }
    juce::Rectangle<int> getCardBounds() const;

    /** The audience: a product's owners, or everyone when null. */
    void setAudience (const Product* product);
    void showAudienceMenu();
    /** Applies a result of the audience menu (0: dismissed). */
    void applyAudienceMenuResult (int itemId);
    /** The Send button: checks the form and asks for confirmation. */
    void confirmSend();
    /** The confirmation's text for the current form. */
    juce::String buildQuestion() const;
    /** The JSON body that Send posts. */
    juce::var buildBody() const;
    void close();
    bool isClosing() const noexcept { return closing; }

    /** A product id as the count's query carries it: letters, digits and
        , $ _ - . * ! ' ( ) kept, every other UTF-8 byte as %XX. */
    static juce::String escapeProductId (const juce::String& id);

private:
    void timerCallback() override;
    /** Moving between two fields tells no parent, so the sheet follows the
        focus here (posted by the framework, after the move). */
    void globalFocusChanged (juce::Component* focused) override;
    void countAudience();
    void onAudienceCount (int serial, const juce::var& reply, int status, const juce::String& tokenCarried);
    void send();
    void onSendResult (const juce::var& reply, int status, const juce::String& tokenCarried);
    void setStatus (const juce::String& text, bool isError);
    void layoutPreview();
    /** Places the sections inside the form, for its width. */
    void layoutForm();
    /** Scrolls the form so that the focused field (with its caption) shows. */
    void keepFocusedFieldInView();
    void followParent();
    void takeFocusWhenShowing();
    juce::Rectangle<int> addSection (juce::Rectangle<int>& column, const juce::String& caption, int height);

    static constexpr int sectionCaptionHeight = 15;
    static constexpr int sectionGap = 10;
    static constexpr int toggleHeight = 24;
    /** Room on each side of the form's column, inside the card's padding. */
    static constexpr int formPadding = GlassButton::glowMargin;

    /** The form's height for message and preview heights: four sections
        (caption, control, gap), then the e-mail option. */
    static int formHeightFor (int messageHeight, int previewHeight);

    /** Holds the sections and the e-mail option, and draws the captions. */
    class Form : public juce::Component
    {
    public:
        explicit Form (ComposeSheet& sheetToDrawFor) : sheet (sheetToDrawFor) {}
        void paint (juce::Graphics& g) override;
        void resized() override { sheet.layoutForm(); }

    private:
        ComposeSheet& sheet;
    };

    AuthManager* authManager;
    std::vector<Product> products;
    GlassButton audienceButton { "Everyone with an account" };
    juce::TextEditor titleEditor;
    juce::TextEditor bodyEditor;
    GlassViewport previewViewport;
    PreviewCard previewCard;
    juce::ToggleButton emailToggle { "Also send this as an email" };
    GlassViewport formViewport;
    Form form { *this };
    int formContentWidth = 0;
    int messageHeight = fullMessageHeight;
    int previewHeight = fullPreviewHeight;
    GlassButton sendButton { "Send" };
    GlassButton cancelButton { "Cancel" };
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> sectionLabels;
    juce::Rectangle<int> statusArea;
    juce::String statusText;
    bool statusIsError = false;
    juce::String selectedProductId;
    bool audienceIsEveryone = true;
    juce::int64 recipientCount = 0;
    /** The count of the audience shown has arrived. */
    bool countKnown = false;
    /** Number of the latest count asked for; older replies are dropped. */
    int latestCount = 0;
    bool sending = false;
    std::map<int, juce::String> menuProductIds;
    bool previewDirty = false;
    bool closing = false;
    juce::Image backdrop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComposeSheet)
};
