#pragma once

#include "admin/ComposeForm.h"
#include "catalogue/Product.h"
#include "ui/kit/GlassButton.h"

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

    The form above Send and Cancel is a ComposeForm: it scrolls on its own
    when the card is too short, Send and Cancel stay in place.

    Counts are numbered: only the reply of the latest count (the audience
    shown) is applied, and until it arrives the count is unknown. The sheet
    asks to be closed through a posted message; its opener deletes it there.
    Message thread only. */
class ComposeSheet : public juce::Component
{
public:
    static constexpr int countTimeoutMs = 10000;
    static constexpr int sendTimeoutMs = 20000;
    /** Heights of the message editor and the preview when there is room,
        and the least they shrink to before the form scrolls. */
    static constexpr int fullMessageHeight = ComposeForm::fullMessageHeight;
    static constexpr int minMessageHeight = ComposeForm::minMessageHeight;
    static constexpr int fullPreviewHeight = ComposeForm::fullPreviewHeight;
    static constexpr int minPreviewHeight = ComposeForm::minPreviewHeight;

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

    //==============================================================================
    // Read access for the opener and tests.
    GlassButton& getAudienceButton() noexcept { return form.getAudienceButton(); }
    juce::TextEditor& getTitleEditor() noexcept { return form.getTitleEditor(); }
    juce::TextEditor& getBodyEditor() noexcept { return form.getBodyEditor(); }
    juce::ToggleButton& getEmailToggle() noexcept { return form.getEmailToggle(); }
    GlassButton& getSendButton() noexcept { return sendButton; }
    GlassButton& getCancelButton() noexcept { return cancelButton; }
    ComposePreviewCard& getPreviewCard() noexcept { return form.getPreviewCard(); }
    juce::Viewport& getPreviewViewport() noexcept { return form.getPreviewViewport(); }
    /** The scrolling part of the card: everything above Send and Cancel. */
    ComposeForm& getFormViewport() noexcept { return form; }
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
    void countAudience();
    void onAudienceCount (int serial, const juce::var& reply, int status, const juce::String& tokenCarried);
    void send();
    void onSendResult (const juce::var& reply, int status, const juce::String& tokenCarried);
    void setStatus (const juce::String& text, bool isError);
    void followParent();
    void takeFocusWhenShowing();

    AuthManager* authManager;
    std::vector<Product> products;
    ComposeForm form;
    GlassButton sendButton { "Send" };
    GlassButton cancelButton { "Cancel" };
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
    bool closing = false;
    juce::Image backdrop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComposeSheet)
};
