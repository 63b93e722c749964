/*
 * Runs the compose sheet, which covers its parent, paints a blurred backdrop and a glass card, and
 * hosts a ComposeForm with Send, Cancel and a status line. Each audience change starts a count
 * request tagged with a serial, and only the reply to the latest one updates the status and the
 * Send button. Send first asks for confirmation through QuestionBox and then posts the form as
 * JSON; on success it calls onSent and closes. The sending and closing flags keep late count
 * replies, a second send, or a confirmation after closing from acting.
 */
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
// The muted colour is for neutral status text and the error colour for errors.
const juce::Colour mutedColour { 0xff8b8b9d };
const juce::Colour errorColour { 0xffff6b6b };

juce::Font font (const char* family, float height)
{
    return juce::Font (family, height, juce::Font::plain);
}

juce::String messagesAddress()
{
    // The count and the send both use this address; the count adds its own query.
    return HubSettings::getApiOrigin() + "/api/admin/messages.php";
}
} // namespace composesheet_detail

//==============================================================================
ComposeSheet::ComposeSheet (AuthManager* authManagerToUse, std::vector<Product> productsToUse)
    : authManager (authManagerToUse),
      products (std::move (productsToUse))
{
    // authManager is dereferenced by countAudience, which the constructor reaches through
    // setAudience.
    jassert (authManager != nullptr);

    setWantsKeyboardFocus (true);
    setAlwaysOnTop (true);
    // Tab goes round the sheet's own controls, never to the page beneath.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // Everything above Send and Cancel lives in the form, which scrolls
    // when the card is too short for it.
    addAndMakeVisible (form);
    form.getAudienceButton().onClick = [this] { showAudienceMenu(); };

    addAndMakeVisible (sendButton);
    addAndMakeVisible (cancelButton);
    sendButton.onClick = [this] { confirmSend(); };
    cancelButton.onClick = [this] { close(); };

    // The default audience is the first active product, or everyone when there is none.
    // setAudience starts the first count straight away.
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
}

ComposeSheet::~ComposeSheet() = default;

//==============================================================================
juce::Rectangle<int> ComposeSheet::getCardBounds() const
{
    // The card is at most 620 by 560 with 20 pixels of window around it, centred. In an 800 by 500
    // window it is 620 by 460 at (90, 20).
    const int cw = juce::jmax (0, juce::jmin (getWidth() - 40, 620));
    const int ch = juce::jmax (0, juce::jmin (getHeight() - 40, 560));
    return { getWidth() / 2 - cw / 2, getHeight() / 2 - ch / 2, cw, ch };
}

void ComposeSheet::resized()
{
    const auto card = getCardBounds();
    // The top 48 pixels hold the "New Message" heading that paint draws at 20 below the card's
    // top.
    const int top = juce::jmin (card.getHeight(), 48);
    auto column = card.withTrimmedTop (top).reduced (20, 0);
    column.removeFromBottom (juce::jmin (20, column.getHeight()));

    // Send and Cancel are placed first, from the card's bottom edge: on a
    // short window the form above them gives up height, never the buttons.
    auto buttons = column.removeFromBottom (juce::jmin (36, column.getHeight()));
    // The row is taken right to left: Cancel gets 96, a gap of 8, Send gets 110, and a gap of 10.
    // Each button then grows by its glow margin beyond its slot.
    cancelButton.setBounds (buttons.removeFromRight (juce::jmin (96, buttons.getWidth())).expanded (GlassButton::glowMargin));
    buttons.removeFromRight (juce::jmin (8, buttons.getWidth()));
    sendButton.setBounds (buttons.removeFromRight (juce::jmin (110, buttons.getWidth())).expanded (GlassButton::glowMargin));
    buttons.removeFromRight (juce::jmin (10, buttons.getWidth()));
    // The rest of the row, left of Send, is where paint draws the status text.
    statusArea = buttons;
    column.removeFromBottom (juce::jmin (6, column.getHeight()));

    // The view reaches into the card's padding on both sides: the audience
    // button's glow and focus ring, and the scroll bar, lie there.
    form.setBounds (column.expanded (ComposeForm::formPadding, 0));
}

void ComposeSheet::paint (juce::Graphics& g)
{
    using namespace composesheet_detail;

    // Without a captured backdrop only the dark veil shows the page beneath.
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
    // The snapshot is taken at a quarter of full scale and blurred in place; paint stretches it
    // over the whole sheet. An invalid snapshot leaves any earlier backdrop as it was.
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
    // A new parent can also make the sheet showing, so both the bounds and the focus are
    // rechecked.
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
        form.getTitleEditor().grabKeyboardFocus();
}

bool ComposeSheet::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only a plain Escape is handled here; with Shift, Ctrl or Alt it goes on to the Tab and Space
    // handling below.
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        // An editor keeps Escape for itself: it only leaves the editor, so
        // a draft is never thrown away by the key that ends typing.
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // isParentOf makes sure the editor is one of this sheet's. The first Escape moves focus to
        // the sheet itself, and a second one then reaches close.
        if (dynamic_cast<juce::TextEditor*> (focused) != nullptr && isParentOf (focused))
        {
            grabKeyboardFocus();
            return true;
        }

        close();
        return true;
    }
    // Other keys go to the Tab and Space helpers; false lets them travel on.
    return KeyboardFocus::enterContainerOnTab (key, *this)
        || KeyboardFocus::pressFocusedButtonOnSpace (key, *this);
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
    // The id is empty for everyone; the rest of the code tests audienceIsEveryone, not the id.
    selectedProductId = product != nullptr ? product->id : juce::String();
    audienceIsEveryone = product == nullptr;
    form.getAudienceButton().setButtonText (product != nullptr ? "Owners of " + product->name
                                                     : juce::String ("Everyone with an account"));
    // Every change of audience starts a fresh count, and any count shown so far stops counting.
    countAudience();
}

void ComposeSheet::showAudienceMenu()
{
    juce::PopupMenu menu;
    // Item 1 is everyone, ticked when chosen; active products follow from id 2 in list order.
    menu.addItem (1, "Everyone with an account", true, audienceIsEveryone);
    menu.addSeparator();

    int itemId = 2;
    for (const auto& product : products)
    {
        if (! product.active)
            continue;
        // The map lets the asynchronous result turn a menu id back into a product id.
        menuProductIds[itemId] = product.id;
        menu.addItem (itemId, "Owners of " + product.name, true,
                      ! audienceIsEveryone && selectedProductId == product.id);
        ++itemId;
    }

    // The result arrives after the menu closes, by which time the sheet may be gone; the
    // SafePointer turns that case into nothing.
    juce::Component::SafePointer<ComposeSheet> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&form.getAudienceButton())
                                                  .withParentComponent (getTopLevelComponent()),
                        [self] (int result)
    {
        if (self != nullptr)
            self->applyAudienceMenuResult (result);
    });
}

void ComposeSheet::applyAudienceMenuResult (int itemId)
{
    // 0 means the menu was dismissed without a choice, so the audience stays.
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

    // The product is looked up again so that setAudience gets a pointer into products. An id with
    // no product leaves the audience unchanged.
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
    // Each UTF-8 byte outside letters, digits and the listed marks becomes %XX in upper-case hex.
    // "a b" becomes "a%20b", and the two bytes of "é" become "%C3%A9".
    for (const char* p = id.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        // The c != 0 test matters because strchr also finds the string's terminating null.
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
    // Each count gets a new serial, and onAudienceCount drops any reply whose serial is no longer
    // the latest.
    const int serial = ++latestCount;

    auto address = composesheet_detail::messagesAddress() + "?audience_count=1&audience="
                 + (audienceIsEveryone ? juce::String ("all") : "product&product_id=" + escapeProductId (selectedProductId));

    PageFetchJob job;
    job.page = this;
    job.request.url = address;
    // The token sent is recorded with the job so that a 401 reply can tell handleUnauthorized
    // which token failed.
    job.request.headers = authManager->getBearerHeaderFor (address);
    job.request.connectTimeoutMs = countTimeoutMs;
    job.request.carriesCredentials = true;
    job.tokenCarried = authManager->getAuthToken();

    // The reply reaches the sheet only while reply.page still resolves to a ComposeSheet;
    // otherwise it is dropped.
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

    // A refusal disables Send. While a send is under way, the status and button are left to the
    // send.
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
    // A non-2xx reply carrying "error" shows that text, shortened, and leaves the Send button's
    // state as it was.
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
        // During a send the new count is stored, but the "Sending..." status and the disabled
        // button stay.
        if (sending)
            return;

        sendButton.setEnabled (recipientCount > 0);
        setStatus (recipientCount == 1 ? juce::String ("Reaches 1 person")
                                       : "Reaches " + juce::String (recipientCount) + " people",
                   recipientCount == 0);
        return;
    }

    // This covers a 2xx reply that is not an object and a failure without an "error" field.
    if (! sending)
        setStatus ("Could not reach the server.", true);
}

//==============================================================================
juce::String ComposeSheet::buildQuestion() const
{
    // The title is trimmed here and flattened and cut to 200 characters by singleLine below.
    const auto title = form.getTitleEditor().getText().trim();

    juce::String audience = "everyone with an account";
    if (! audienceIsEveryone)
    {
        // The product name is recovered from the button text: "Owners of X" gives "the owners of
        // X".
        const auto buttonText = form.getAudienceButton().getButtonText();
        audience = "the owners of " + (buttonText.contains ("Owners of ")
                                           ? buttonText.fromFirstOccurrenceOf ("Owners of ", false, false)
                                           : juce::String());
    }

    // For the title "Hi", everyone and a count of 3 without e-mail, the result is "\"Hi\" goes to
    // everyone with an account - 3 people." followed by a blank line and "It cannot be unsent,
    // only withdrawn."
    auto question = "\"" + admintext::singleLine (title) + "\" goes to " + audience + " - ";
    if (countKnown)
        question << juce::String (recipientCount) << (recipientCount == 1 ? " person" : " people");
    else
        question << "number not known yet";
    question << ".";

    const bool email = form.getEmailToggle().getToggleState();
    if (email)
        question << "\n\nThey will ALSO be emailed it.";
    question << "\n\nIt cannot be unsent, only withdrawn.";
    if (email)
        question << " An email cannot be withdrawn at all.";
    return question;
}

juce::var ComposeSheet::buildBody() const
{
    // The var takes the reference-counted object, so nothing is deleted by hand.
    auto* body = new juce::DynamicObject();
    body->setProperty ("title", form.getTitleEditor().getText().trim());
    // The title is sent trimmed and the body exactly as typed.
    body->setProperty ("body", form.getBodyEditor().getText());
    body->setProperty ("audience", audienceIsEveryone ? "all" : "product");
    // An empty var turns into JSON null for "productId" when the audience is everyone.
    body->setProperty ("productId", audienceIsEveryone ? juce::var() : juce::var (selectedProductId));
    body->setProperty ("sendEmail", form.getEmailToggle().getToggleState());
    return juce::var (body);
}

void ComposeSheet::confirmSend()
{
    // Both checks run before any dialog opens, and they report through the status line.
    if (form.getTitleEditor().getText().trim().isEmpty())
    {
        setStatus ("Give it a title.", true);
        return;
    }
    if (form.getBodyEditor().getText().trim().isEmpty())
    {
        setStatus ("Give it something to say.", true);
        return;
    }

    juce::Component::SafePointer<ComposeSheet> self (this);
    QuestionBox::ask (juce::MessageBoxIconType::QuestionIcon, "Send this message?", buildQuestion(),
                      { "Send", "Cancel" }, this, [self] (int index)
    {
        // Index 0 is "Send". The flags are checked again because the sheet may have closed, or
        // begun sending, while the box was open.
        if (self != nullptr && index == 0 && ! self->closing && ! self->sending)
            self->send();
    });
}

void ComposeSheet::send()
{
    // sending is set first so that count replies arriving meanwhile leave the status and the
    // button alone.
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
    // The body is the UTF-8 bytes of the JSON, without a terminating null.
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
    // sending is cleared before onSent and close run and before the failure status is shown.
    sending = false;

    if (ok)
    {
        // onSent runs before close, while the sheet is still open.
        if (onSent)
            onSent();
        close();
        return;
    }

    // After a failure Send is enabled again so the same draft can be retried.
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
    // Repeated calls are ignored. closing also stops a pending confirmation from sending.
    if (closing)
        return;
    closing = true;

    // onClosed runs on a later turn of the message loop, and only if the sheet still exists.
    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<ComposeSheet> (this)]
    {
        if (self == nullptr)
            return;
        // Copying the callback keeps it alive while it runs, even if it deletes the sheet that
        // holds the original.
        auto callback = self->onClosed;
        if (callback)
            callback();
    });
}
