#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The navigation bar over the library, store, settings, account and admin
    pages: round-cornered icon buttons for store, library and settings (and
    admin, for administrators) centred, messages and account at the right
    edge. It shows the current page's button highlighted and the unread count
    as a badge on the messages button. No background of its own. Message
    thread. */
class NavBar : public juce::Component
{
public:
    enum Item : int
    {
        store = 0,
        library = 1,
        settings = 2,
        account = 3,
        messages = 4,
        admin = 5
    };

    class IconButton : public juce::Button
    {
    public:
        IconButton (const juce::String& label, int iconNumber);

        int icon = 0;
        /** The current page's item, or the messages button while the message
            panel is open. */
        bool selected = false;
        /** Unread count, drawn as a badge when above 0. */
        int badgeCount = 0;

        /** The badge's text for a count: the number below 100, else "99+". */
        static juce::String badgeText (int count);
        /** The badge's font for a count. */
        static juce::Font badgeFont (int count);
        /** The badge's red pill within a button of the given bounds. */
        static juce::Rectangle<float> badgeBounds (juce::Rectangle<float> button, int count);

        /** Return and Space press the button while it has the keyboard focus. */
        bool keyPressed (const juce::KeyPress& key) override;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    private:
        void drawBadge (juce::Graphics& g, juce::Rectangle<float> bounds) const;
    };

    NavBar();

    /** Called after every press, with the pressed item. */
    std::function<void (Item)> onItemSelected;

    IconButton storeButton { "Store", 0 };
    IconButton libraryButton { "Library", 1 };
    IconButton settingsButton { "Settings", 2 };
    IconButton accountButton { "Account", 3 };
    IconButton messagesButton { "Messages", 4 };
    IconButton adminButton { "Admin", 5 };

    /** Highlights the button of the item (store, library, settings, account
        or admin) and clears the others; never touches the messages button. */
    void setSelectedItem (int item);

    /** The button of an item; nullptr for a number outside 0 to 5. */
    IconButton* getButton (int item);

    void resized() override;

    static constexpr int buttonSize = 38;
    static constexpr int buttonTop = 26;

private:
    void press (Item item);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NavBar)
};
