#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The Hub's one way of asking for a folder: the desktop's own chooser for
    folders where there is one, else the framework's browser asking for a
    "folder:", behind a seam that tests answer instead (there is no way to
    drive a desktop's dialog under test).

    The owner keeps the chooser (a new one replaces the old) and is called
    back on the message thread exactly once, with the chosen folder, or an
    empty File when the chooser was cancelled; the answer is not checked here
    (it may name a file, a missing or an unwritable folder): the owner
    decides. Destroying the chooser before it answers drops the answer.
    Message thread only. */
class FolderChooser
{
public:
    using Callback = std::function<void (const juce::File& chosen)>;

    /** What a test answers for a chooser with this title and start folder. */
    using TestAnswer = std::function<juce::File (const juce::String& title, const juce::File& startFolder)>;

    FolderChooser (const juce::String& title, const juce::File& startFolder);
    ~FolderChooser();

    void launch (Callback onChosen);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::File& getStartFolder() const noexcept { return startFolder; }

    /** While set, every chooser answers (asynchronously) with this instead of
        showing a dialog; empty restores the real dialog. */
    static void setAnswerForTesting (TestAnswer answer);

    /** The dialog shown where the desktop has no chooser of its own;
        nullptr otherwise. */
    juce::FileChooserDialogBox* getDialog() const noexcept { return dialog.get(); }

private:
    /** The framework's browser, choosing folders. */
    struct FolderBrowser : juce::FileBrowserComponent
    {
        using juce::FileBrowserComponent::FileBrowserComponent;
        juce::String getActionVerb() const override;
    };

    juce::String title;
    juce::File startFolder;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::WildcardFileFilter> folderFilter;
    std::unique_ptr<FolderBrowser> browser;
    std::unique_ptr<juce::FileChooserDialogBox> dialog;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (FolderChooser)
};
