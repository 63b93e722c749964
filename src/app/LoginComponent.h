#pragma once

#include "app/LoginLayout.h"
#include "ui/kit/FadingScrollBar.h"
#include "ui/kit/NativeTextField.h"

#include <juce_gui_basics/juce_gui_basics.h>

class AuthManager;

/** The sign-in page: signs a user in, creates an account, or asks for a
    password-reset mail through the AuthManager, checking the input first and
    showing the service's answers. It never switches pages itself: a
    successful sign-in reaches MainComponent through the AuthManager's
    listener. Message thread. */
class LoginComponent : public juce::Component,
                       private juce::Button::Listener,
                       private juce::TextEditor::Listener,
                       private juce::FocusChangeListener,
                       private juce::ComponentListener,
                       private juce::ScrollBar::Listener
{
public:
    /** The AuthManager is not owned and must outlive the page. */
    explicit LoginComponent (AuthManager* authManager);
    ~LoginComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void visibilityChanged() override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    bool isCreateAccountMode() const noexcept { return createAccountMode; }

    /** What the page keeps for the next time it shows after a sign-out: the
        e-mail and the "Remember me" choice (never a password or a name). */
    struct KeptFields
    {
        juce::String email;
        bool rememberMe = true;
    };
    KeptFields getKeptFields() const;
    void restoreKeptFields (const KeptFields& fields);

    /** On a window too short for the full panel the page packs it tighter
        and, where even that does not fit, scrolls it: how far it is
        scrolled now, and how far it can be. */
    int getScrollPosition() const noexcept { return layout.getScrollPosition(); }
    int getMaximumScrollPosition() const noexcept { return layout.getMaximumScrollPosition(); }
    /** The vertical bar shown while the page scrolls. */
    juce::ScrollBar& getScrollBar() noexcept { return scrollBar; }

    /** Component ids of the children, for tests and accessibility tools. */
    struct Ids
    {
        static constexpr const char* nameLabel = "nameLabel";
        static constexpr const char* nameEditor = "nameEditor";
        static constexpr const char* emailLabel = "emailLabel";
        static constexpr const char* emailField = "emailField";
        static constexpr const char* passwordLabel = "passwordLabel";
        static constexpr const char* passwordField = "passwordField";
        static constexpr const char* submitButton = "submitButton";
        static constexpr const char* rememberMeToggle = "rememberMeToggle";
        static constexpr const char* errorLabel = "errorLabel";
        static constexpr const char* forgotLink = "forgotLink";
        static constexpr const char* statusLabel = "statusLabel";
        static constexpr const char* modeLink = "modeLink";
    };

    /** The panel's height in each mode; the column starts 100 px below its top. */
    static constexpr int signInPanelHeight = 417;
    static constexpr int createAccountPanelHeight = 436;
    /** The least room left above and below the panel before it is packed
        tighter, and kept when it scrolls. */
    static constexpr int panelMargin = LoginLayout::panelMargin;

private:
    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    /** The links' focus rings are the page's drawing: a link gaining or
        losing the focus tells only the framework, which posts it here. */
    void globalFocusChanged (juce::Component* focused) override;
    /** The error and status rows take room on a packed panel only while
        they are shown. */
    void componentVisibilityChanged (juce::Component& component) override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;

    void setScrollPosition (int newPosition);
    /** Scrolls so that the focused control (with a field's caption) shows. */
    void keepFocusedControlInView();

    void submit();
    void submitSignIn();
    void submitCreateAccount();
    void submitForgotPassword();
    void setCreateAccountMode (bool shouldBeCreateAccountMode);
    void showError (const juce::String& text);
    void showErrorAndFocus (const juce::String& text, juce::Component& field);

    void onSignInReply (bool success, const juce::String& error);
    void onRegisterReply (bool success, const juce::String& error, int status);
    void onForgotPasswordReply (bool success, const juce::String& text);

    bool isInsideVisibleForgotLink (juce::Point<int> position) const;
    /** What a click on the link does, for a click and for Return or Space. */
    void activateLink (juce::Label& link);
    /** The link's text, where its focus ring goes. */
    juce::Rectangle<float> getLinkTextArea (const juce::Label& link) const;
    void paintLogo (juce::Graphics& g) const;

    static void styleLabel (juce::Label& label, const juce::String& text, juce::Colour colour,
                            juce::Justification justification);

    AuthManager* authManager;
    juce::Image logo;
    juce::Label nameLabel;
    juce::TextEditor nameEditor;
    juce::Label emailLabel;
    NativeTextField emailField { 0, "Enter your email" };
    juce::Label passwordLabel;
    NativeTextField passwordField { NativeTextField::passwordMode, "Enter your password" };
    juce::TextButton submitButton;
    juce::ToggleButton rememberMeToggle;
    juce::Label errorLabel;
    juce::Label forgotLink;
    juce::Label statusLabel;
    juce::Label modeLink;
    bool createAccountMode = false;
    bool busy = false;
    bool forgotBusy = false;
    /** A registration succeeded since the page last showed. */
    bool accountCreated = false;

    FadingScrollBar scrollBar { true };
    LoginLayout layout { { nameLabel, nameEditor, emailLabel, emailField, passwordLabel, passwordField,
                           forgotLink, statusLabel, rememberMeToggle, errorLabel, submitButton, modeLink } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginComponent)
};
