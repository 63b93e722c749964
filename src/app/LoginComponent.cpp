/*
 * A sign-in page that also switches into account creation. It holds an email field, a password
 * field, a name field shown only in create mode, a Remember-me toggle, a submit button and two
 * labels used as links (forgot password, switch mode). Submitting checks the fields here, marks
 * the page busy and passes the request to the AuthManager. Each reply is posted to the message
 * thread and applied only while the page still exists. Positions come from the layout member;
 * resized mirrors its scroll position into an 8-pixel scroll bar that shows only when the content
 * overflows. Focus changes repaint the links' focus rings and scroll the focused control into
 * view.
 */
#include "app/LoginComponent.h"

#include "app/HubLogoData.h"
#include "services/AuthManager.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/KeyboardFocus.h"

namespace logincomponent_detail
{
// Each button text is put back from these after a reply, so they must match what the constructor
// and setCreateAccountMode set.
const juce::String signInText = "Sign In";
const juce::String createAccountText = "Create Account";
const juce::String forgotText = "Forgot your password?";
const juce::String accountExistsText = "You already have an account for this email. Sign in below, or use "
                                       "\"Forgot your password?\" to set a new password.";

// The error text in submitCreateAccount spells out the same 8, so both must change together.
constexpr int minimumPasswordLength = 8;

/** Loose on purpose: the service judges the address; this only catches
    obvious slips. */
bool looksLikeEmail (const juce::String& text)
{
    // Example: "a@b" fails because it has no dot, while "a.b@c" passes even though its dot comes
    // before the @. Neither position nor order is checked.
    return text.containsChar ('@') && text.containsChar ('.');
}

/** Code points, not bytes or UTF-16 units. */
int countCodePoints (const juce::String& text)
{
    // juce::String::length counts characters, so "ééééééé" is 7 (14 UTF-8 bytes) and still falls
    // short of the minimum of 8.
    return text.length();
}
} // namespace logincomponent_detail

//==============================================================================
LoginComponent::LoginComponent (AuthManager* authManagerToUse)
    : authManager (authManagerToUse)
{
    using namespace logincomponent_detail;
    // Submits and visibilityChanged call through the manager with no null check.
    jassert (authManager != nullptr);

    // If the bytes cannot be decoded, the logo stays invalid and paintLogo draws nothing.
    logo = juce::ImageCache::getFromMemory (HubLogoData::png, (int) HubLogoData::pngSize);

    styleLabel (nameLabel, "Name", HubColours::textSecondary, juce::Justification::centredLeft);
    nameLabel.setComponentID (Ids::nameLabel);
    // The name row starts hidden; setCreateAccountMode shows it only in create-account mode.
    addChildComponent (nameLabel);

    nameEditor.setComponentID (Ids::nameEditor);
    nameEditor.setMultiLine (false);
    nameEditor.setTextToShowWhenEmpty ("Enter your name", HubColours::textMuted);
    nameEditor.setFont (makeHubFont ("Thin", 14.0f));
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setIndents (12, 0);
    nameEditor.addListener (this);
    addChildComponent (nameEditor);

    styleLabel (emailLabel, "Email", HubColours::textSecondary, juce::Justification::centredLeft);
    emailLabel.setComponentID (Ids::emailLabel);
    addAndMakeVisible (emailLabel);

    emailField.setComponentID (Ids::emailField);
    // The inner editor gets an id derived from the field's id, so it can be found apart from its
    // wrapper.
    emailField.editor.setComponentID (juce::String (Ids::emailField) + ".editor");
    addAndMakeVisible (emailField);

    styleLabel (passwordLabel, "Password", HubColours::textSecondary, juce::Justification::centredLeft);
    passwordLabel.setComponentID (Ids::passwordLabel);
    addAndMakeVisible (passwordLabel);

    passwordField.setComponentID (Ids::passwordField);
    passwordField.editor.setComponentID (juce::String (Ids::passwordField) + ".editor");
    addAndMakeVisible (passwordField);

    submitButton.setComponentID (Ids::submitButton);
    submitButton.setButtonText (signInText);
    submitButton.setColour (juce::TextButton::buttonColourId, HubColours::violet);
    submitButton.setColour (juce::TextButton::textColourOffId, HubColours::text);
    submitButton.addListener (this);
    addAndMakeVisible (submitButton);

    rememberMeToggle.setComponentID (Ids::rememberMeToggle);
    rememberMeToggle.setButtonText ("Remember me");
    // Remember me starts on, and its state goes with every login and registration request.
    rememberMeToggle.setToggleState (true, juce::dontSendNotification);
    rememberMeToggle.setColour (juce::ToggleButton::textColourId, HubColours::textSecondary);
    rememberMeToggle.setColour (juce::ToggleButton::tickColourId, HubColours::violet);
    addAndMakeVisible (rememberMeToggle);

    styleLabel (errorLabel, {}, HubColours::danger, juce::Justification::centred);
    errorLabel.setComponentID (Ids::errorLabel);
    addChildComponent (errorLabel);

    styleLabel (forgotLink, forgotText, HubColours::violet, juce::Justification::centred);
    forgotLink.setComponentID (Ids::forgotLink);
    // The links take no clicks themselves: mouseDown hit-tests their bounds on the page instead.
    // Taking focus lets Return and Space reach them through keyPressed.
    forgotLink.setInterceptsMouseClicks (false, false);
    forgotLink.setWantsKeyboardFocus (true);
    addAndMakeVisible (forgotLink);

    styleLabel (statusLabel, {}, HubColours::success, juce::Justification::centred);
    statusLabel.setComponentID (Ids::statusLabel);
    addChildComponent (statusLabel);

    styleLabel (modeLink, "Create an account", HubColours::violet, juce::Justification::centred);
    modeLink.setComponentID (Ids::modeLink);
    modeLink.setInterceptsMouseClicks (false, false);
    modeLink.setWantsKeyboardFocus (true);
    addAndMakeVisible (modeLink);

    // Shown only while the page is too short for its panel; last, so the
    // controls above keep their order.
    scrollBar.setSingleStepSize (16.0);
    scrollBar.addListener (this);
    addChildComponent (scrollBar);
    // When either label is shown or hidden, componentVisibilityChanged lays the page out again.
    errorLabel.addComponentListener (this);
    statusLabel.addComponentListener (this);

    // Return in the email field moves on to the password; Return in the password submits in
    // whichever mode is active.
    emailField.onReturnKey = [this] { passwordField.editor.grabKeyboardFocus(); };
    passwordField.onReturnKey = [this] { submit(); };
    // Global focus changes drive the link rings and keepFocusedControlInView. The destructor
    // removes this listener along with every other one added here.
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

LoginComponent::~LoginComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    errorLabel.removeComponentListener (this);
    statusLabel.removeComponentListener (this);
    scrollBar.removeListener (this);
    nameEditor.removeListener (this);
    submitButton.removeListener (this);
}

void LoginComponent::styleLabel (juce::Label& label, const juce::String& text, juce::Colour colour,
                                 juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (makeHubFont ("Thin", 12.0f));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
}

//==============================================================================
void LoginComponent::buttonClicked (juce::Button* button)
{
    // Return in the password field reaches submit directly, so the button is only one of its
    // callers.
    if (button == &submitButton)
        submit();
}

void LoginComponent::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (&editor == &nameEditor)
        emailField.editor.grabKeyboardFocus();
}

void LoginComponent::submit()
{
    if (createAccountMode)
        submitCreateAccount();
    else
        submitSignIn();
}

void LoginComponent::showError (const juce::String& text)
{
    // An error hides any success status, so an old status line never sits beside a new error.
    statusLabel.setVisible (false);
    errorLabel.setText (text, juce::dontSendNotification);
    errorLabel.setVisible (true);
}

void LoginComponent::showErrorAndFocus (const juce::String& text, juce::Component& field)
{
    showError (text);
    field.grabKeyboardFocus();
}

//==============================================================================
void LoginComponent::submitSignIn()
{
    using namespace logincomponent_detail;
    // A second click or Return while a request is out is ignored. Only onSignInReply clears busy.
    if (busy)
        return;

    // The email is trimmed, but the password is taken exactly as typed, spaces included.
    const auto email = emailField.editor.getText().trim();
    const auto password = passwordField.editor.getText();

    // The checks stop at the first problem, show it and focus its field; nothing is sent.
    if (email.isEmpty())
        return showErrorAndFocus ("Please enter your email address", emailField.editor);
    if (! looksLikeEmail (email))
        return showErrorAndFocus ("Please enter a valid email address", emailField.editor);
    if (password.isEmpty())
        return showErrorAndFocus ("Please enter your password", passwordField.editor);

    // The button stays disabled and relabelled until the reply restores it.
    busy = true;
    errorLabel.setVisible (false);
    submitButton.setButtonText ("Signing in...");
    submitButton.setEnabled (false);

    // Whatever thread the callback runs on, the reply is moved to the message thread with
    // callAsync. There the SafePointer is null if the page was deleted, and the reply is then
    // dropped.
    juce::Component::SafePointer<LoginComponent> page (this);
    authManager->login (email, password, rememberMeToggle.getToggleState(),
                        [page] (bool success, const juce::String& error)
                        {
                            juce::MessageManager::callAsync ([page, success, error]
                            {
                                if (auto* p = page.getComponent())
                                    p->onSignInReply (success, error);
                            });
                        });
}

void LoginComponent::submitCreateAccount()
{
    using namespace logincomponent_detail;
    if (busy)
        return;

    const auto name = nameEditor.getText().trim();
    const auto email = emailField.editor.getText().trim();
    const auto password = passwordField.editor.getText();

    if (name.isEmpty())
        return showErrorAndFocus ("Please enter your name", nameEditor);
    if (email.isEmpty())
        return showErrorAndFocus ("Please enter your email address", emailField.editor);
    if (! looksLikeEmail (email))
        return showErrorAndFocus ("Please enter a valid email address", emailField.editor);
    if (password.isEmpty())
        return showErrorAndFocus ("Please enter a password", passwordField.editor);
    // Example: "short1" has 6 code points and stops here, so the service never sees it.
    if (countCodePoints (password) < minimumPasswordLength)
        return showErrorAndFocus ("Password must be at least 8 characters", passwordField.editor);

    busy = true;
    errorLabel.setVisible (false);
    submitButton.setButtonText ("Creating account...");
    submitButton.setEnabled (false);

    juce::Component::SafePointer<LoginComponent> page (this);
    // The same deferral as in sign-in. The status code is passed along so that onRegisterReply can
    // tell an existing account apart.
    authManager->registerAccount (email, password, name, rememberMeToggle.getToggleState(),
                                  [page] (bool success, const juce::String& error, int status)
                                  {
                                      juce::MessageManager::callAsync ([page, success, error, status]
                                      {
                                          if (auto* p = page.getComponent())
                                              p->onRegisterReply (success, error, status);
                                      });
                                  });
}

void LoginComponent::submitForgotPassword()
{
    using namespace logincomponent_detail;
    // This has its own flag, separate from busy, so a reset request can be sent while a sign-in is
    // in flight.
    if (forgotBusy)
        return;

    const auto email = emailField.editor.getText().trim();

    if (email.isEmpty())
        return showErrorAndFocus ("Please enter your email address first", emailField.editor);
    if (! looksLikeEmail (email))
        return showErrorAndFocus ("Please enter a valid email address", emailField.editor);

    forgotBusy = true;
    errorLabel.setVisible (false);
    statusLabel.setVisible (false);
    // The link's own text shows progress, and forgotBusy keeps further activations inert until the
    // reply.
    forgotLink.setText ("Sending...", juce::dontSendNotification);

    juce::Component::SafePointer<LoginComponent> page (this);
    authManager->forgotPassword (email, [page] (bool success, const juce::String& text)
    {
        juce::MessageManager::callAsync ([page, success, text]
        {
            if (auto* p = page.getComponent())
                p->onForgotPasswordReply (success, text);
        });
    });
}

//==============================================================================
LoginComponent::KeptFields LoginComponent::getKeptFields() const
{
    // Only the email and Remember me are kept; the password and the name are left out.
    return { emailField.editor.getText(), rememberMeToggle.getToggleState() };
}

void LoginComponent::restoreKeptFields (const KeptFields& fields)
{
    // Passing false sends no text-changed message to the editor's listeners.
    emailField.editor.setText (fields.email, false);
    rememberMeToggle.setToggleState (fields.rememberMe, juce::dontSendNotification);
}

//==============================================================================
void LoginComponent::onSignInReply (bool success, const juce::String& error)
{
    // The button is restored whatever the outcome, so the user can try again.
    busy = false;
    submitButton.setButtonText (logincomponent_detail::signInText);
    submitButton.setEnabled (true);

    // The page stays in the window for the next sign-in: a password left in
    // it would let whoever comes next sign in as this user.
    if (success)
        passwordField.editor.clear();
    else
        showError (error);
}

void LoginComponent::onRegisterReply (bool success, const juce::String& error, int status)
{
    using namespace logincomponent_detail;
    busy = false;
    submitButton.setButtonText (createAccountText);
    submitButton.setEnabled (true);

    if (success)
    {
        passwordField.editor.clear();
        // The next time the page shows (after a sign-out) it signs in: the
        // account exists now.
        accountCreated = true;
        return;
    }

    // HTTP 409 (conflict) is taken to mean the account exists. The page switches to sign-in and
    // keeps the typed email and password. showError must come after setCreateAccountMode, because
    // that call hides the error label.
    if (status == 409)
    {
        setCreateAccountMode (false);
        showError (accountExistsText);
        return;
    }

    showError (error);
}

void LoginComponent::onForgotPasswordReply (bool success, const juce::String& text)
{
    forgotBusy = false;
    forgotLink.setText (logincomponent_detail::forgotText, juce::dontSendNotification);

    // A failure shows the service's text as an ordinary error; the link text was already restored
    // above.
    if (! success)
        return showError (text);

    // The colour is set again on each success rather than relying on the constructor's setting.
    statusLabel.setColour (juce::Label::textColourId, HubColours::success);
    statusLabel.setText ("Check your email for a reset link", juce::dontSendNotification);
    statusLabel.setVisible (true);
}

//==============================================================================
void LoginComponent::setCreateAccountMode (bool shouldBeCreateAccountMode)
{
    using namespace logincomponent_detail;
    // Asking for the current mode returns early, so layout and focus stay as they are.
    if (createAccountMode == shouldBeCreateAccountMode)
        return;

    createAccountMode = shouldBeCreateAccountMode;
    errorLabel.setVisible (false);
    statusLabel.setVisible (false);

    // The name row shows only in create mode, and the forgot link only in sign-in mode.
    nameLabel.setVisible (createAccountMode);
    nameEditor.setVisible (createAccountMode);
    forgotLink.setVisible (! createAccountMode);

    submitButton.setButtonText (createAccountMode ? createAccountText : signInText);
    modeLink.setText (createAccountMode ? "Already have an account? Sign in" : "Create an account",
                      juce::dontSendNotification);

    // The component's size has not changed, so JUCE would not call resized; it is called here so
    // the layout takes the new mode at once.
    resized();
    repaint();

    // Focus goes to the first field of the new mode.
    if (createAccountMode)
        nameEditor.grabKeyboardFocus();
    else
        emailField.editor.grabKeyboardFocus();
}

//==============================================================================
bool LoginComponent::isInsideVisibleForgotLink (juce::Point<int> position) const
{
    // The forgot link is hidden in create mode and must not respond then, whatever bounds it still
    // has.
    return forgotLink.isVisible() && forgotLink.getBounds().contains (position);
}

void LoginComponent::mouseMove (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    const bool overLink = modeLink.getBounds().contains (position) || isInsideVisibleForgotLink (position);
    // The hand cursor shows over either link, but over the forgot link only while it is visible.
    setMouseCursor (overLink ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void LoginComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    // Hit-testing goes by the labels' bounds, checking the forgot link first.
    if (isInsideVisibleForgotLink (position))
        activateLink (forgotLink);
    else if (modeLink.getBounds().contains (position))
        activateLink (modeLink);
}

void LoginComponent::activateLink (juce::Label& link)
{
    // This checks visibility again because keyPressed also calls it, through focus rather than
    // position.
    if (&link == &forgotLink && forgotLink.isVisible())
        submitForgotPassword();
    else if (&link == &modeLink)
        setCreateAccountMode (! createAccountMode);
}

bool LoginComponent::keyPressed (const juce::KeyPress& key)
{
    // The links are labels: Return and Space on a focused link do what a
    // click on it does.
    const bool pressKey = (key.getKeyCode() == juce::KeyPress::returnKey || key.getKeyCode() == juce::KeyPress::spaceKey)
                          && ! key.getModifiers().isAnyModifierKeyDown();
    if (pressKey)
    {
        for (auto* link : { &forgotLink, &modeLink })
        {
            if (link->hasKeyboardFocus (false))
            {
                activateLink (*link);
                return true;
            }
        }
    }
    // Any other key goes to the kit's handler, which presses a focused button on Space.
    return KeyboardFocus::pressFocusedButtonOnSpace (key, *this);
}

void LoginComponent::globalFocusChanged (juce::Component*)
{
    // The links' rings are drawn around them by this page and reach a pixel
    // past them: their surroundings are painted again too.
    for (auto* link : { &forgotLink, &modeLink })
        repaint (link->getBounds().expanded (4));
    // A newly focused control inside the page is scrolled into view if the page can scroll.
    keepFocusedControlInView();
}

juce::Rectangle<float> LoginComponent::getLinkTextArea (const juce::Label& link) const
{
    const auto bounds = link.getBounds().toFloat();
    // The ring follows the text, not the label. Example: text 120 px wide in a 300 px label gives
    // a ring 132 px wide and 1 px shorter than the label, centred in it. Text wider than the label
    // is capped at the label's width.
    const float textWidth = juce::jmin (link.getFont().getStringWidthFloat (link.getText()), bounds.getWidth());
    return bounds.withSizeKeepingCentre (textWidth + 12.0f, bounds.getHeight() - 1.0f);
}

void LoginComponent::paintOverChildren (juce::Graphics& g)
{
    for (auto* link : { &forgotLink, &modeLink })
        if (link->isVisible() && FocusVisibility::isFocusShown (*link))
            drawFocusRing (g, getLinkTextArea (*link), 5.0f);
}

void LoginComponent::visibilityChanged()
{
    // While hidden, or when a session is already signed in, the page leaves its state and focus
    // alone.
    if (! isVisible() || authManager->isSignedIn())
        return;

    // Back after a sign-out that followed a new account: the page is the
    // one an ordinary sign-in leaves, the e-mail kept, no one's name left.
    if (accountCreated)
    {
        accountCreated = false;
        nameEditor.clear();
        setCreateAccountMode (false);
    }
    // Every time the page shows for signing in, the email field gets the focus.
    emailField.editor.grabKeyboardFocus();
}

//==============================================================================
void LoginComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The layout places every control for the current size and mode and keeps the scroll position.
    layout.layOut (w, h, createAccountMode);

    const int barWidth = 8;
    const int scrollY = layout.getScrollPosition();
    scrollBar.setBounds (w - barWidth, 0, barWidth, h);
    // The range is at least the page height, so short content gives a full-height thumb. Example:
    // content 900 px on a 600 px page scrolled to 200 shows the thumb from 200 to 800 out of 900.
    scrollBar.setRangeLimits (0.0, (double) juce::jmax (layout.getContentHeight(), h), juce::dontSendNotification);
    scrollBar.setCurrentRange ((double) scrollY, (double) h, juce::dontSendNotification);
    // The bar shows only when the layout allows some scrolling.
    scrollBar.setVisible (layout.getMaximumScrollPosition() > 0);
}

void LoginComponent::setScrollPosition (int newPosition)
{
    // When the layout reports no change, the page is neither laid out nor repainted again.
    if (! layout.setScrollPosition (newPosition))
        return;
    resized();
    repaint();
}

void LoginComponent::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    // The bar's range is in pixels, so its start is rounded to a whole-pixel scroll position.
    setScrollPosition (juce::roundToInt (newRangeStart));
}

void LoginComponent::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // When nothing can scroll, the wheel goes to the default handling instead of being consumed.
    if (layout.getMaximumScrollPosition() == 0)
        return juce::Component::mouseWheelMove (event, wheel);
    // The bar steps as it does in every other view, and tells the page.
    scrollBar.mouseWheelMove (event, wheel);
}

void LoginComponent::componentVisibilityChanged (juce::Component&)
{
    resized();
    repaint();
}

void LoginComponent::keepFocusedControlInView()
{
    auto* control = juce::Component::getCurrentlyFocusedComponent();
    // Nothing moves unless the page can scroll and the focus is somewhere inside it.
    if (layout.getMaximumScrollPosition() == 0 || control == nullptr || ! isParentOf (control))
        return;
    // Focus is often on an inner editor, so the search climbs to the page's direct child, for
    // example from the email editor to emailField.
    while (control->getParentComponent() != this)
        control = control->getParentComponent();
    // Focusing the scroll bar itself must not scroll the page.
    if (control == &scrollBar)
        return;

    // A field comes into view with its caption.
    auto area = control->getBounds();
    if (control == &nameEditor)
        area = area.getUnion (nameLabel.getBounds());
    else if (control == &emailField)
        area = area.getUnion (emailLabel.getBounds());
    else if (control == &passwordField)
        area = area.getUnion (passwordLabel.getBounds());

    // Example with a margin of 24: on a 600 px page, a field ending at 620 raises the target by
    // 620 - (600 - 24) = 44. A field starting at 10 lowers it by 14.
    int target = layout.getScrollPosition();
    if (area.getBottom() > getHeight() - panelMargin)
        target += area.getBottom() - (getHeight() - panelMargin);
    if (area.getY() < panelMargin)
        target -= panelMargin - area.getY();
    setScrollPosition (target);
}

void LoginComponent::paint (juce::Graphics& g)
{
    // The background is painted first, then the panel card, then the logo on top of the panel.
    paintHubBackground (g, *this);

    const auto panelArea = layout.getPanelBounds().toFloat();
    g.setColour (HubColours::control);
    // The fill and the 1 px outline use the same colour and the same 12 px corner radius.
    g.fillRoundedRectangle (panelArea, 12.0f);
    g.drawRoundedRectangle (panelArea, 12.0f, 1.0f);

    paintLogo (g);
}

void LoginComponent::paintLogo (juce::Graphics& g) const
{
    if (! logo.isValid())
        return;

    const auto panelBounds = layout.getPanelBounds();
    const int logoTop = layout.getLogoTop();
    const int logoBandHeight = layout.getLogoBandHeight();
    // The logo keeps 40 px clear on each side of the panel and is at most twice the band's height
    // wide. Example: a 400 px panel with a 100 px band gives 320 available, a width of 200 and a
    // left edge 40 + 60 px into the panel.
    const int available = juce::jmax (0, panelBounds.getWidth() - 80);
    const int logoWidth = juce::jmin (available, 2 * logoBandHeight);
    // The height keeps the image's aspect: a 600 x 300 PNG drawn 200 wide gets a height of 100,
    // centred vertically in the band.
    const int logoHeight = logoWidth * logo.getHeight() / logo.getWidth();
    const juce::Rectangle<int> area (panelBounds.getX() + 40 + (available - logoWidth) / 2,
                                     logoTop + (logoBandHeight - logoHeight) / 2,
                                     logoWidth, logoHeight);

    // onlyReduceInSize keeps a small PNG from being stretched past its own size within the area.
    g.drawImage (logo, area.toFloat(),
                 juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}
