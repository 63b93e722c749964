#pragma once

// A connection of the test's own to a display (a private X server), apart
// from the framework's: ordinary windows of another program, and what the
// window manager and the server know of any window on that display.
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <sys/types.h>

struct _XDisplay;

namespace hubtest
{

class DisplayConnection
{
public:
    using WindowId = unsigned long;

    /** Connects to the display (":N"); isOpen() says whether it worked. */
    explicit DisplayConnection (const juce::String& display);
    ~DisplayConnection();

    DisplayConnection (const DisplayConnection&) = delete;
    DisplayConnection& operator= (const DisplayConnection&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    /** Opens an ordinary top-level window filled with the colour and maps
        it, as any program does: the window manager places it. */
    WindowId openWindow (const juce::String& title, int width, int height, juce::Colour colour);

    /** The top-level window of the process with exactly this title, mapped
        or not, before or after the window manager framed it; 0 when none. */
    WindowId findWindow (pid_t pid, const juce::String& title);

    /** The window manager manages the window and shows it: mapped and
        viewable, in the normal state, its frame known. */
    bool isShownByManager (WindowId window);

    /** The window with the frame the window manager drew around it, in
        screen pixels; empty while the frame is not known. */
    juce::Rectangle<int> frameOf (WindowId window);

    /** The window's WM_NORMAL_HINTS, as the window manager reads them. */
    struct SizeHints
    {
        long flags = 0;
        int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;

        /** The program or the user asked for the window's place
            (PPosition or USPosition): a window manager that honours it
            keeps the window where it is. */
        bool askForPosition() const noexcept;
        bool hasMinimum() const noexcept;
    };
    std::optional<SizeHints> sizeHintsOf (WindowId window);

    /** The window the window manager names active; 0 when none. */
    WindowId activeWindow();

    /** The windows the window manager manages (_NET_CLIENT_LIST). */
    juce::Array<WindowId> managedWindows();

    /** From now on, notes the changes of the window's properties. */
    void watchProperties (WindowId window);

    /** Forgets every property change noted so far (after a round trip, so
        that changes made before the call are among them). */
    void forgetPropertyChanges();

    /** True once a change of the named property of the window was noted
        (and forgets the changes it looked through). */
    bool propertyChanged (WindowId window, const char* property);

    /** Sends the window the configure notice a window manager sends a
        client whose window it moved without resizing it (ICCCM 4.1.5): a
        synthetic ConfigureNotify with the window's present place. */
    void sendConfigureNotice (WindowId window);

private:
    _XDisplay* display = nullptr;
};

} // namespace hubtest
