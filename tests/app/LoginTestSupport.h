#pragma once

// A sign-in page in a real window on the display, against a web-service
// fixture, with helpers that drive it through the window's own input path
// (key presses and mouse clicks handed to its peer as the platform would).

#include "app/LoginComponent.h"
#include "support/RenderProbe.h"
#include "services/AuthManager.h"
#include "services/AuthTestSupport.h"
#include "support/ChildTestProcess.h"
#include "support/PrivateXServer.h"
#include "support/RealInput.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubLookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace logintest
{

inline const std::string loginPath = "/api/auth/login.php";
inline const std::string registerPath = "/api/auth/register.php";
inline const std::string forgotPath = "/api/auth/forgot-password.php";

/** In the parent: runs the current test again in a child process on an X
    server of its own (where no other test's window can take the keyboard
    focus), reports the child's failures here and returns true. In that
    child: returns false, and the test goes on. The child is given
    timeoutMs to finish. */
inline bool runCurrentTestOnPrivateDisplay (int timeoutMs = hubtest::childTimeoutMs)
{
    if (hubtest::isChildProcess())
        return false;

    hubtest::PrivateXServer server;
    if (server.getDisplay().isEmpty())
    {
        ADD_FAILURE() << "could not start a private X server: " << server.getErrors();
        return true;
    }

    const auto run = hubtest::runCurrentTestInChild ({ { "DISPLAY", server.getDisplay() } }, timeoutMs);
    EXPECT_TRUE (run.passed()) << run.output;
    return true;
}

// Opens a test that must run on an X server of its own: its window takes the
// keyboard focus, which would disturb (and be disturbed by) tests running
// beside it on a shared display.
#define RUN_ON_OWN_DISPLAY()                          \
    if (logintest::runCurrentTestOnPrivateDisplay()) \
        return

using hubtest::ScopedHubLookAndFeel;

class LoginWindow
{
public:
    explicit LoginWindow (AuthManager& auth, int width = 1000, int height = 650)
    {
        page = std::make_unique<LoginComponent> (&auth);
        page->setSize (width, height);
        page->setOpaque (true);
        page->addToDesktop (0);
        page->setTopLeftPosition (20, 20);
        page->setVisible (true);
        page->toFront (true);
        hubtest::pumpUntil ([this] { return page->getPeer() != nullptr && page->getPeer()->isFocused(); });
        // Keys are fed to the peer directly: the window's first focus event,
        // if Xlib still holds it, must be handled before them, or it moves
        // the focus amid the typing and keys are lost. The pointer goes to
        // a corner where hovering changes nothing.
        if (! hubtest::waitForHeldEvents (*page, { 5, 5 }))
            ADD_FAILURE() << "the window never saw the pointer: X events may still be held";
    }

    ~LoginWindow() { page.reset(); }

    LoginComponent& get() { return *page; }

    template <typename Type>
    Type& child (const char* id)
    {
        auto* found = dynamic_cast<Type*> (page->findChildWithID (id));
        if (found == nullptr)
            throw std::runtime_error (std::string ("no child ") + id);
        return *found;
    }

    NativeTextField& email() { return child<NativeTextField> (LoginComponent::Ids::emailField); }
    NativeTextField& password() { return child<NativeTextField> (LoginComponent::Ids::passwordField); }
    juce::TextEditor& name() { return child<juce::TextEditor> (LoginComponent::Ids::nameEditor); }
    juce::TextButton& submit() { return child<juce::TextButton> (LoginComponent::Ids::submitButton); }
    juce::ToggleButton& remember() { return child<juce::ToggleButton> (LoginComponent::Ids::rememberMeToggle); }
    juce::Label& error() { return child<juce::Label> (LoginComponent::Ids::errorLabel); }
    juce::Label& status() { return child<juce::Label> (LoginComponent::Ids::statusLabel); }
    juce::Label& forgot() { return child<juce::Label> (LoginComponent::Ids::forgotLink); }
    juce::Label& modeLink() { return child<juce::Label> (LoginComponent::Ids::modeLink); }

    /** The component holding the keyboard focus, or nullptr. */
    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    /** A key press as the window receives it from the platform; then the
        messages it posted (a text editor reports Return that way) are handled. */
    bool press (const juce::KeyPress& key)
    {
        auto* peer = page->getPeer();
        const bool used = peer != nullptr && peer->handleKeyPress (key);
        hubtest::pumpPostedMessages();
        return used;
    }


    bool pressReturn() { return press (juce::KeyPress (juce::KeyPress::returnKey)); }
    bool pressTab() { return press (juce::KeyPress (juce::KeyPress::tabKey)); }
    bool pressShiftTab() { return press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)); }

    /** Types the text into whatever has the focus, one key at a time. */
    void type (const juce::String& text)
    {
        for (auto c : text)
            press (juce::KeyPress (0, juce::ModifierKeys(), c));
    }

    /** Gives the editor the focus and replaces its text by typing. */
    void fill (juce::TextEditor& editor, const juce::String& text)
    {
        editor.grabKeyboardFocus();
        editor.selectAll();
        if (text.isEmpty())
            press (juce::KeyPress (juce::KeyPress::deleteKey));
        else
            type (text);
    }

    /** A left click at a point of the page, through the window's mouse path. */
    void clickAt (juce::Point<int> position)
    {
        auto* peer = page->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto p = position.toFloat();
        using Source = juce::MouseInputSource::InputSourceType;
        const auto pressure = juce::MouseInputSource::defaultPressure;
        peer->handleMouseEvent (Source::mouse, p, {}, pressure, 0.0f, nextTime());
        peer->handleMouseEvent (Source::mouse, p, juce::ModifierKeys::leftButtonModifier, pressure, 0.0f, nextTime());
        peer->handleMouseEvent (Source::mouse, p, {}, pressure, 0.0f, nextTime());
    }

    void clickCentreOf (juce::Component& component)
    {
        clickAt (page->getLocalArea (component.getParentComponent(), component.getBounds()).getCentre());
    }

    void hoverAt (juce::Point<int> position)
    {
        auto* peer = page->getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), {},
                                juce::MouseInputSource::defaultPressure, 0.0f, nextTime());
    }

private:
    juce::int64 nextTime() { return time += 50; }

    // The page lives in the Hub's main window, which has this.
    platform::QueuedWindowEvents queuedWindowEvents;
    std::unique_ptr<LoginComponent> page;
    juce::int64 time = juce::Time::currentTimeMillis();
};

} // namespace logintest
