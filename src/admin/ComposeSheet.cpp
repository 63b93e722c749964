#include "admin/ComposeSheet.h"

#include "admin/AdminText.h"
#include "services/AuthManager.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "services/PageFetch.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/KeyboardFocus.h"
#include "ui/kit/QuestionBox.h"

#include <cstring>
#include <string>

namespace composesheet_detail
{
const juce::Colour mutedColour { 0xff8b8b9d };
const juce::Colour errorColour { 0xffff6b6b };

juce::Font font (const char* family, float height)
{
    return juce::Font (family, height, juce::Font::plain);
}

juce::String messagesAddress()
{
    return HubSettings::getApiOrigin() + "/api/admin/messages.php";
}
} // namespace composesheet_detail

//==============================================================================
ComposeSheet::PreviewCard::PreviewCard()
{
    body.setFont (juce::Font ("SF Pro Text", 13.0f, juce::Font::plain));
    addAndMakeVisible (body);
}

void ComposeSheet::PreviewCard::resized()
{
    body.setBounds (12, 34, juce::jmax (0, getWidth() - 24), juce::jmax (0, getHeight() - 46));
}

void ComposeSheet::PreviewCard::paint (juce::Graphics& g)
{
    using namespace composesheet_detail;
    fillGlassPanel (g, getLocalBounds().toFloat(), 11.0f, 0.11f, 0.26f, juce::Colours::white);

    int iw = juce::jmax (0, getWidth() - 24);

    const auto date = juce::Time::getCurrentTime().formatted ("%e %B %Y").trim();
    const auto dateFont = font ("SF Pro Text", 11.5f);
    const int dw = juce::jmin (iw, (int) std::ceil (dateFont.getStringWidthFloat (date)) + 4);
    g.setColour (mutedColour);
    g.setFont (dateFont);
    g.drawText (date, 12 + iw - dw, 12, dw, 18, juce::Justification::centredRight, false);
    iw -= dw;

    const int s = juce::jmin (iw, 14);
    g.setColour (juce::Colour (0xffff4d4f));
    g.fillEllipse ((float) (12 + (s - 7) / 2), 17.0f, 7.0f, 7.0f);
    iw -= s;

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xf2));
    g.setFont (font ("SF Pro Display", 13.5f));
    g.drawText (title.isEmpty() ? juce::String ("Untitled") : title, 12 + s, 12, juce::jmax (0, iw), 18,
                juce::Justification::centredLeft, true);
}

//==============================================================================
ComposeSheet::ComposeSheet (AuthManager* authManagerToUse, std::vector<Product> productsToUse)
    : authManager (authManagerToUse),
      products (std::move (productsToUse))
{
    jassert (authManager != nullptr);

    setWantsKeyboardFocus (true);
    setAlwaysOnTop (true);
    // Tab goes round the sheet's own controls, never to the page beneath.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // Everything above Send and Cancel lives in the form, which scrolls
    // when the card is too short for it.
    addAndMakeVisible (formViewport);
    formViewport.setViewedComponent (&form, false);
    formViewport.setScrollBarsShown (true, false, false, false);
    formViewport.setScrollBarThickness (8);
    formViewport.setEdgeFadesEnabled (false);

    form.addAndMakeVisible (audienceButton);
    audienceButton.onClick = [this] { showAudienceMenu(); };

    const auto placeholderColour = juce::Colours::white.withAlpha ((juce::uint8) 0x73);

    form.addAndMakeVisible (titleEditor);
    titleEditor.setTextToShowWhenEmpty ("Tallowmere 1.1 is out", placeholderColour);
    titleEditor.setFont (juce::Font ("SF Pro Text", 14.0f, juce::Font::plain));
    titleEditor.setIndents (12, 4);
    titleEditor.setJustification (juce::Justification::centredLeft);

    form.addAndMakeVisible (bodyEditor);
    bodyEditor.setMultiLine (true, true);
    bodyEditor.setReturnKeyStartsNewLine (true);
    bodyEditor.setTextToShowWhenEmpty ("<p>The new version adds...</p>", placeholderColour);
    bodyEditor.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.5f, juce::Font::plain));
    bodyEditor.setIndents (12, 8);

    // Escape goes on to the sheet, which takes the focus from the editor
    // (a second Escape closes); Return in the title does nothing, and in the
    // message it starts a new line.
    titleEditor.setEscapeAndReturnKeysConsumed (false);
    bodyEditor.setEscapeAndReturnKeysConsumed (false);

    // Keystrokes only mark the preview; the timer rebuilds it.
    titleEditor.onTextChange = [this] { previewDirty = true; };
    bodyEditor.onTextChange = [this] { previewDirty = true; };

    form.addAndMakeVisible (previewViewport);
    previewViewport.setViewedComponent (&previewCard, false);
    previewViewport.setScrollBarsShown (true, false, false, false);
    previewViewport.setScrollBarThickness (8);
    previewViewport.setEdgeFadesEnabled (false);

    form.addAndMakeVisible (emailToggle);
    emailToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 0xe0));
    emailToggle.setColour (juce::ToggleButton::tickColourId, juce::Colours::white);

    addAndMakeVisible (sendButton);
    addAndMakeVisible (cancelButton);
    sendButton.onClick = [this] { confirmSend(); };
    cancelButton.onClick = [this] { close(); };

    const Product* first = nullptr;
    for (const auto& product : products)
    {
        if (product.active)
        {
            first = &product;
            break;
        }
    }
    setAudience (first);

    startTimer (previewTickMs);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ComposeSheet::~ComposeSheet()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

//==============================================================================
juce::Rectangle<int> ComposeSheet::getCardBounds() const
{
    const int cw = juce::jmax (0, juce::jmin (getWidth() - 40, 620));
    const int ch = juce::jmax (0, juce::jmin (getHeight() - 40, 560));
    return { getWidth() / 2 - cw / 2, getHeight() / 2 - ch / 2, cw, ch };
}

juce::Rectangle<int> ComposeSheet::addSection (juce::Rectangle<int>& column, const juce::String& caption, int height)
{
    sectionLabels.emplace_back (column.removeFromTop (juce::jmin (sectionCaptionHeight, column.getHeight())), caption);
    auto row = column.removeFromTop (juce::jmin (height, column.getHeight()));
    column.removeFromTop (juce::jmin (sectionGap, column.getHeight()));
    return row;
}

int ComposeSheet::formHeightFor (int message, int preview)
{
    return 4 * (sectionCaptionHeight + sectionGap) + 34 + 34 + message + preview + toggleHeight;
}

void ComposeSheet::resized()
{
    const auto card = getCardBounds();
    const int top = juce::jmin (card.getHeight(), 48);
    auto column = card.withTrimmedTop (top).reduced (20, 0);
    column.removeFromBottom (juce::jmin (20, column.getHeight()));

    // Send and Cancel are placed first, from the card's bottom edge: on a
    // short window the form above them gives up height, never the buttons.
    auto buttons = column.removeFromBottom (juce::jmin (36, column.getHeight()));
    cancelButton.setBounds (buttons.removeFromRight (juce::jmin (96, buttons.getWidth())).expanded (GlassButton::glowMargin));
    buttons.removeFromRight (juce::jmin (8, buttons.getWidth()));
    sendButton.setBounds (buttons.removeFromRight (juce::jmin (110, buttons.getWidth())).expanded (GlassButton::glowMargin));
    buttons.removeFromRight (juce::jmin (10, buttons.getWidth()));
    statusArea = buttons;
    column.removeFromBottom (juce::jmin (6, column.getHeight()));

    // The message editor gives up height first, then the preview; each keeps
    // its minimum (the editor at least three lines), and whatever does not
    // fit then scrolls within the card.
    const int spare = column.getHeight() - formHeightFor (0, 0);
    messageHeight = juce::jlimit (minMessageHeight, fullMessageHeight, spare - fullPreviewHeight);
    previewHeight = juce::jlimit (minPreviewHeight, fullPreviewHeight, spare - messageHeight);
    const int formHeight = formHeightFor (messageHeight, previewHeight);

    // The view reaches into the card's padding on both sides: the audience
    // button's glow and focus ring, and the scroll bar, lie there.
    formViewport.setBounds (column.expanded (formPadding, 0));
    formContentWidth = column.getWidth();
    const bool scrolls = formHeight > column.getHeight();
    const int formWidth = formViewport.getWidth() - (scrolls ? formViewport.getScrollBarThickness() : 0);
    const auto viewY = formViewport.getViewPositionY();
    if (form.getBounds() == juce::Rectangle<int> (0, 0, formWidth, formHeight))
        layoutForm();
    else
        form.setBounds (0, 0, formWidth, formHeight);
    formViewport.setViewPosition (0, viewY);
}

void ComposeSheet::layoutForm()
{
    auto column = form.getLocalBounds().withTrimmedLeft (formPadding).withWidth (formContentWidth);

    sectionLabels.clear();
    audienceButton.setBounds (addSection (column, "SEND TO", 34).expanded (GlassButton::glowMargin));
    titleEditor.setBounds (addSection (column, "TITLE", 34));
    bodyEditor.setBounds (addSection (column, "MESSAGE  (b, i, u, a, br, p, ul, ol, li)", messageHeight));
    previewViewport.setBounds (addSection (column, "PREVIEW  -  what the recipient sees", previewHeight));
    emailToggle.setBounds (column.removeFromTop (juce::jmin (toggleHeight, column.getHeight())));
    layoutPreview();
    form.repaint();
}

void ComposeSheet::Form::paint (juce::Graphics& g)
{
    g.setFont (composesheet_detail::font ("SF Pro Text", 11.5f));
    g.setColour (composesheet_detail::mutedColour);
    for (const auto& [area, caption] : sheet.sectionLabels)
        g.drawText (caption, area, juce::Justification::bottomLeft, true);
}

void ComposeSheet::globalFocusChanged (juce::Component*)
{
    keepFocusedFieldInView();
}

void ComposeSheet::keepFocusedFieldInView()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! form.isParentOf (focused))
        return;

    // The field with its caption above it.
    const auto field = form.getLocalArea (focused, focused->getLocalBounds())
                           .withTrimmedTop (-sectionCaptionHeight);
    const int viewHeight = formViewport.getViewHeight();
    int y = formViewport.getViewPositionY();
    if (field.getBottom() > y + viewHeight)
        y = field.getBottom() - viewHeight;
    if (field.getY() < y)
        y = field.getY();
    formViewport.setViewPosition (0, y);
}

void ComposeSheet::layoutPreview()
{
    const int w = juce::jmax (80, previewViewport.getMaximumVisibleWidth());
    previewCard.setBounds (0, 0, w, previewCard.body.getHeightForWidth (w - 24) + 46);
}

void ComposeSheet::paint (juce::Graphics& g)
{
    using namespace composesheet_detail;

    if (backdrop.isValid())
    {
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (backdrop, getLocalBounds().toFloat());
    }

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));

    const auto card = getCardBounds();
    fillGlassPanel (g, card.toFloat(), 18.0f, 0.14f, 0.28f, juce::Colours::white);

    g.setColour (juce::Colours::white);
    g.setFont (font ("SF Pro Display", 17.0f));
    g.drawText ("New Message", card.getX() + 20, card.getY() + 20, juce::jmax (0, card.getWidth() - 40), 24,
                juce::Justification::centredLeft, true);

    if (statusText.isNotEmpty())
    {
        g.setFont (font ("SF Pro Text", 12.0f));
        g.setColour (statusIsError ? errorColour : mutedColour);
        g.drawText (statusText, statusArea, juce::Justification::centredLeft, true);
    }
}

void ComposeSheet::captureBackdrop (juce::Component& component)
{
    auto snapshot = component.createComponentSnapshot (component.getLocalBounds(), true, 0.25f);
    if (! snapshot.isValid())
        return;

    juce::ImageConvolutionKernel kernel (9);
    kernel.createGaussianBlur (3.0f);
    kernel.applyToImage (snapshot, snapshot, snapshot.getBounds());
    backdrop = snapshot;
}

void ComposeSheet::parentHierarchyChanged()
{
    followParent();
    takeFocusWhenShowing();
}

void ComposeSheet::parentSizeChanged()
{
    followParent();
}

void ComposeSheet::followParent()
{
    // The sheet covers the whole window, also after the window changed size;
    // the confirmation box is centred on it.
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}

void ComposeSheet::visibilityChanged()
{
    takeFocusWhenShowing();
}

void ComposeSheet::takeFocusWhenShowing()
{
    // The framework makes a child visible before it has a parent: the focus
    // can only be taken once the sheet is on screen.
    if (isShowing() && ! hasKeyboardFocus (true))
        titleEditor.grabKeyboardFocus();
}

bool ComposeSheet::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        // An editor keeps Escape for itself: it only leaves the editor, so
        // a draft is never thrown away by the key that ends typing.
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (dynamic_cast<juce::TextEditor*> (focused) != nullptr && isParentOf (focused))
        {
            grabKeyboardFocus();
            return true;
        }

        close();
        return true;
    }
    return KeyboardFocus::enterContainerOnTab (key, *this)
        || KeyboardFocus::pressFocusedButtonOnSpace (key, *this);
}

void ComposeSheet::timerCallback()
{
    if (! previewDirty)
        return;

    previewDirty = false;
    previewCard.title = titleEditor.getText();
    previewCard.body.setHtml (bodyEditor.getText());
    layoutPreview();
    previewCard.repaint();
}

void ComposeSheet::setStatus (const juce::String& text, bool isError)
{
    statusText = text;
    statusIsError = isError;
    repaint();
}

//==============================================================================
void ComposeSheet::setAudience (const Product* product)
{
    selectedProductId = product != nullptr ? product->id : juce::String();
    audienceIsEveryone = product == nullptr;
    audienceButton.setButtonText (product != nullptr ? "Owners of " + product->name
                                                     : juce::String ("Everyone with an account"));
    countAudience();
}

void ComposeSheet::showAudienceMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Everyone with an account", true, audienceIsEveryone);
    menu.addSeparator();

    int itemId = 2;
    for (const auto& product : products)
    {
        if (! product.active)
            continue;
        menuProductIds[itemId] = product.id;
        menu.addItem (itemId, "Owners of " + product.name, true,
                      ! audienceIsEveryone && selectedProductId == product.id);
        ++itemId;
    }

    juce::Component::SafePointer<ComposeSheet> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&audienceButton)
                                                  .withParentComponent (getTopLevelComponent()),
                        [self] (int result)
    {
        if (self != nullptr)
            self->applyAudienceMenuResult (result);
    });
}

void ComposeSheet::applyAudienceMenuResult (int itemId)
{
    if (itemId == 0)
        return;

    if (itemId == 1)
    {
        setAudience (nullptr);
        return;
    }

    const auto found = menuProductIds.find (itemId);
    if (found == menuProductIds.end())
        return;

    for (const auto& product : products)
    {
        if (product.id == found->second)
        {
            setAudience (&product);
            return;
        }
    }
}

juce::String ComposeSheet::escapeProductId (const juce::String& id)
{
    // Built as bytes and made text once: appending to the framework's string
    // a character at a time copies it whole each time.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char* p = id.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c != 0 && std::strchr (",$_-.*!'()", (char) c) != nullptr))
        {
            escaped += (char) c;
        }
        else
        {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return juce::String (escaped);   // ASCII only
}

void ComposeSheet::countAudience()
{
    setStatus ("Counting...", false);

    // The count shown so far belongs to another audience.
    countKnown = false;
    const int serial = ++latestCount;

    auto address = composesheet_detail::messagesAddress() + "?audience_count=1&audience="
                 + (audienceIsEveryone ? juce::String ("all") : "product&product_id=" + escapeProductId (selectedProductId));

    PageFetchJob job;
    job.page = this;
    job.request.url = address;
    job.request.headers = authManager->getBearerHeaderFor (address);
    job.request.connectTimeoutMs = countTimeoutMs;
    job.request.carriesCredentials = true;
    job.tokenCarried = authManager->getAuthToken();

    PageFetch::start (std::move (job), [serial] (const PageFetchReply& reply)
    {
        if (auto* sheet = dynamic_cast<ComposeSheet*> (reply.page.getComponent()))
            sheet->onAudienceCount (serial, reply.value, reply.status, reply.tokenCarried);
    });
}

void ComposeSheet::onAudienceCount (int serial, const juce::var& reply, int status, const juce::String& tokenCarried)
{
    // Only the latest count speaks for the audience shown.
    if (serial != latestCount)
        return;

    if (status == 401 || status == 403)
    {
        countKnown = false;
        if (! sending)
        {
            setStatus ("Your account cannot send messages.", true);
            sendButton.setEnabled (false);
        }
        if (status == 401)
            if (auto* manager = authManager)
                manager->handleUnauthorized (tokenCarried);   // last: may hide the page that owns this sheet
        return;
    }

    // A failed count is no count: an object with only an "error" must not
    // read as "Reaches 0 people".
    const bool counted = status >= 200 && status <= 299;
    if (! counted && reply.getDynamicObject() != nullptr && reply.hasProperty ("error"))
    {
        if (! sending)
            setStatus (admintext::shortened (reply["error"].toString()), true);
        return;
    }

    if (counted && reply.getDynamicObject() != nullptr)
    {
        // A negative count is no count of people: nobody to send to.
        recipientCount = juce::jmax ((juce::int64) 0, admintext::readInteger (reply["count"]));
        countKnown = true;
        if (sending)
            return;

        sendButton.setEnabled (recipientCount > 0);
        setStatus (recipientCount == 1 ? juce::String ("Reaches 1 person")
                                       : "Reaches " + juce::String (recipientCount) + " people",
                   recipientCount == 0);
        return;
    }

    if (! sending)
        setStatus ("Could not reach the server.", true);
}

//==============================================================================
juce::String ComposeSheet::buildQuestion() const
{
    const auto title = titleEditor.getText().trim();

    juce::String audience = "everyone with an account";
    if (! audienceIsEveryone)
    {
        const auto buttonText = audienceButton.getButtonText();
        audience = "the owners of " + (buttonText.contains ("Owners of ")
                                           ? buttonText.fromFirstOccurrenceOf ("Owners of ", false, false)
                                           : juce::String());
    }

    auto question = "\"" + admintext::singleLine (title) + "\" goes to " + audience + " - ";
    if (countKnown)
        question << juce::String (recipientCount) << (recipientCount == 1 ? " person" : " people");
    else
        question << "number not known yet";
    question << ".";

    const bool email = emailToggle.getToggleState();
    if (email)
        question << "\n\nThey will ALSO be emailed it.";
    question << "\n\nIt cannot be unsent, only withdrawn.";
    if (email)
        question << " An email cannot be withdrawn at all.";
    return question;
}

juce::var ComposeSheet::buildBody() const
{
    auto* body = new juce::DynamicObject();
    body->setProperty ("title", titleEditor.getText().trim());
    body->setProperty ("body", bodyEditor.getText());
    body->setProperty ("audience", audienceIsEveryone ? "all" : "product");
    body->setProperty ("productId", audienceIsEveryone ? juce::var() : juce::var (selectedProductId));
    body->setProperty ("sendEmail", emailToggle.getToggleState());
    return juce::var (body);
}

void ComposeSheet::confirmSend()
{
    if (titleEditor.getText().trim().isEmpty())
    {
        setStatus ("Give it a title.", true);
        return;
    }
    if (bodyEditor.getText().trim().isEmpty())
    {
        setStatus ("Give it something to say.", true);
        return;
    }

    juce::Component::SafePointer<ComposeSheet> self (this);
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Send this message?", buildQuestion(),
                      { "Send", "Cancel" }, this, [self] (int index)
    {
        if (self != nullptr && index == 0 && ! self->closing && ! self->sending)
            self->send();
    });
}

void ComposeSheet::send()
{
    sending = true;
    sendButton.setEnabled (false);
    setStatus ("Sending...", false);

    const auto address = composesheet_detail::messagesAddress();
    const auto text = juce::JSON::toString (buildBody());

    PageFetchJob job;
    job.page = this;
    job.request.url = address;
    job.request.verb = "POST";
    job.request.headers = "Content-Type: application/json\r\n" + authManager->getBearerHeaderFor (address);
    job.request.body = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    job.request.connectTimeoutMs = sendTimeoutMs;
    job.request.carriesCredentials = true;
    job.tokenCarried = authManager->getAuthToken();

    PageFetch::start (std::move (job), [] (const PageFetchReply& reply)
    {
        if (auto* sheet = dynamic_cast<ComposeSheet*> (reply.page.getComponent()))
            sheet->onSendResult (reply.value, reply.status, reply.tokenCarried);
    });
}

void ComposeSheet::onSendResult (const juce::var& reply, int status, const juce::String& tokenCarried)
{
    const bool ok = status >= 200 && status <= 299;
    HubLog::getInstance().write ("messages", juce::String ("send from the Hub ")
                                                 + (ok ? juce::String ("ok") : "FAILED (status " + juce::String (status) + ")"));
    sending = false;

    if (ok)
    {
        if (onSent)
            onSent();
        close();
        return;
    }

    sendButton.setEnabled (true);
    setStatus (reply.getDynamicObject() != nullptr && reply.hasProperty ("error")
                   ? admintext::shortened (reply["error"].toString())
                   : "Could not send (" + juce::String (status) + ").",
               true);

    if (status == 401)
        authManager->handleUnauthorized (tokenCarried);   // last: may hide the page that owns this sheet
}

void ComposeSheet::close()
{
    if (closing)
        return;
    closing = true;

    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<ComposeSheet> (this)]
    {
        if (self == nullptr)
            return;
        auto callback = self->onClosed;
        if (callback)
            callback();
    });
}
