#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The Hub's one way of asking for a folder: the desktop's own chooser for
    folders where there is one, else the framework's browser asking for a
    "folder:", behind a seam that tests answer instead (there is no way to
    drive a desktop's dialog under test).

    The browser is shown inside the opener's window (centred, never larger
    than the window, following its size), or on its own when there is no
    opener, on the Hub's glass panel with its fonts and colours, as the
    question boxes are. It closes itself once it has an answer: Choose,
    Cancel, Escape, or Return in the folder box on a folder that exists.
    Choose and Cancel take Space and Return; in the list, Space selects the
    folder at the keyboard and Return opens it; the list is marked while it
    has the keyboard. The keyboard focus then goes back to the control that
    opened it, also once it stands again after the owner's answer hid it
    for a while (the owner starts work that hides the control).

    The owner keeps the chooser (a new one replaces the old) and is called
    back on the message thread exactly once, after the chooser closed, with
    the chosen folder, or an empty File when the chooser was cancelled; the
    answer is not checked here (it may name a file, a missing or an
    unwritable folder): the owner decides. Destroying the chooser before it
    answers drops the answer and closes it. Message thread only. */
class FolderChooser
{
public:
    using Callback = std::function<void (const juce::File& chosen)>;

    /** What a test answers for a chooser with this title and start folder. */
    using TestAnswer = std::function<juce::File (const juce::String& title, const juce::File& startFolder)>;

    FolderChooser (const juce::String& title, const juce::File& startFolder);
    ~FolderChooser();

    /** opener: the control that asked (nullptr: the focused one, if any). */
    void launch (Callback onChosen, juce::Component* opener = nullptr);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::File& getStartFolder() const noexcept { return startFolder; }

    /** While set, every chooser answers (asynchronously) with this instead of
        showing a dialog; empty restores the real dialog. */
    static void setAnswerForTesting (TestAnswer answer);

    /** The dialog shown where the desktop has no chooser of its own;
        nullptr otherwise. */
    juce::FileChooserDialogBox* getDialog() const noexcept { return dialog.get(); }

    /** The browser inside that dialog; nullptr without one. */
    juce::FileBrowserComponent* getBrowser() const noexcept { return browser.get(); }

    /** The default size of the dialog, the room kept free around it inside
        a window, and the room inside its panel's edge. */
    static constexpr int dialogWidth = 600, dialogHeight = 500, windowMargin = 16, padding = 16;

private:
    /** The framework's browser, choosing folders. */
    struct FolderBrowser : juce::FileBrowserComponent
    {
        using juce::FileBrowserComponent::FileBrowserComponent;
        juce::String getActionVerb() const override;
    };

    /** The framework's dialog on the Hub's glass panel (rounded inside a
        window, square on its own), fitted into the window it is shown in,
        with the Hub's buttons and list; closed by Escape wherever the focus
        is inside it. */
    struct Dialog : juce::FileChooserDialogBox,
                    private juce::FocusChangeListener
    {
        Dialog (const juce::String& title, FolderBrowser& browser, juce::Component* parent);
        ~Dialog() override;

        void fitInto (juce::Component& parent);
        void paint (juce::Graphics&) override;
        void paintOverChildren (juce::Graphics&) override;
        void resized() override;
        void parentSizeChanged() override;
        bool keyPressed (const juce::KeyPress&) override;
        juce::BorderSize<int> getContentComponentBorder() override;

        /** The list of folders (the browser's own). */
        juce::ListBox* getList() const;

    private:
        void globalFocusChanged (juce::Component*) override;
        juce::TextButton* buttonWithText (const juce::String& text) const;

        FolderBrowser& browser;
        bool listHadFocus = false;
    };

    void closeDialog();

    juce::String title;
    juce::File startFolder;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::WildcardFileFilter> folderFilter;
    std::unique_ptr<FolderBrowser> browser;
    std::unique_ptr<Dialog> dialog;
    juce::Component::SafePointer<juce::Component> opener;
    /** A folder named in the folder box and chosen by Return. */
    juce::File typedFolder;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (FolderChooser)
};
