#include "ui/kit/FolderChooser.h"

namespace folderchooser_detail
{
FolderChooser::TestAnswer& testAnswer()
{
    static FolderChooser::TestAnswer answer;
    return answer;
}
}
using namespace folderchooser_detail;

FolderChooser::FolderChooser (const juce::String& titleToUse, const juce::File& startFolderToUse)
    : title (titleToUse), startFolder (startFolderToUse)
{
}

FolderChooser::~FolderChooser()
{
    *alive = false;
    // The dialog goes before the browser it shows.
    if (dialog != nullptr)
        dialog->exitModalState (0);
    dialog.reset();
    browser.reset();
}

void FolderChooser::setAnswerForTesting (TestAnswer answer)
{
    testAnswer() = std::move (answer);
}

void FolderChooser::launch (Callback onChosen)
{
    std::weak_ptr<bool> weakAlive = alive;

    if (auto answer = testAnswer())
    {
        auto chosen = answer (title, startFolder);
        juce::MessageManager::callAsync ([weakAlive, onChosen, chosen]
        {
            if (auto isAlive = weakAlive.lock(); isAlive != nullptr && *isAlive && onChosen)
                onChosen (chosen);
        });
        return;
    }

    constexpr int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    // The desktop's own chooser where there is one (it asks for a folder).
    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        chooser = std::make_unique<juce::FileChooser> (title, startFolder, juce::String(), true);
        chooser->launchAsync (flags, [weakAlive, onChosen] (const juce::FileChooser& finished)
        {
            if (auto isAlive = weakAlive.lock(); isAlive != nullptr && *isAlive && onChosen)
                onChosen (finished.getResult());
        });
        return;
    }

    // Otherwise the framework's own browser, which would ask for a "file:"
    // even when only folders can be chosen: it asks for a folder here.
    folderFilter = std::make_unique<juce::WildcardFileFilter> (juce::String(), "*", "Folders");
    browser = std::make_unique<FolderBrowser> (flags, startFolder, folderFilter.get(), nullptr);
    browser->setFilenameBoxLabel ("folder:");
    dialog = std::make_unique<juce::FileChooserDialogBox> (title, juce::String(), *browser, false,
                                                           browser->findColour (juce::AlertWindow::backgroundColourId));
    dialog->centreWithDefaultSize (nullptr);

    auto* shownBrowser = browser.get();
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([weakAlive, onChosen, shownBrowser] (int result)
    {
        // Only while this chooser (and so its browser) is alive.
        if (auto isAlive = weakAlive.lock(); isAlive != nullptr && *isAlive && onChosen)
            onChosen (result != 0 && shownBrowser->getNumSelectedFiles() > 0 ? shownBrowser->getSelectedFile (0) : juce::File());
    }), false);
}

juce::String FolderChooser::FolderBrowser::getActionVerb() const
{
    return "Choose";
}
