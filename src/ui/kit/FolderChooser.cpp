#include "ui/kit/FolderChooser.h"

#include "ui/kit/HubDrawing.h"

namespace folderchooser_detail
{
FolderChooser::TestAnswer& testAnswer()
{
    static FolderChooser::TestAnswer answer;
    return answer;
}

template <typename Visit>
void forEachTextEditor (juce::Component& parent, const Visit& visit)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            visit (*editor);
        forEachTextEditor (*child, visit);
    }
}
} // namespace folderchooser_detail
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

void FolderChooser::launch (Callback onChosen, juce::Component* openedBy)
{
    std::weak_ptr<bool> weakAlive = alive;
    opener = openedBy != nullptr ? openedBy : juce::Component::getCurrentlyFocusedComponent();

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

    // Inside the opener's window, where the Hub's other questions are.
    auto* window = opener != nullptr ? opener->getTopLevelComponent() : nullptr;
    dialog = std::make_unique<Dialog> (title, juce::String(), *browser, false,
                                       browser->findColour (juce::AlertWindow::backgroundColourId), window);
    if (window != nullptr)
    {
        // Sized by the window, with the window's corners showing around it.
        dialog->setResizable (false, false);
        dialog->setOpaque (false);
        dialog->fitInto (*window);
    }
    else
    {
        dialog->centreWithDefaultSize (nullptr);
    }

    // The folder box keeps Escape to itself: it closes the chooser here too.
    juce::Component::SafePointer<juce::Component> shownDialog (dialog.get());
    forEachTextEditor (*browser, [shownDialog] (juce::TextEditor& editor)
    {
        editor.onEscapeKey = [shownDialog]
        {
            if (shownDialog != nullptr)
                shownDialog->setVisible (false);
        };
    });

    auto* shownBrowser = browser.get();
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, weakAlive, onChosen, shownBrowser] (int result)
    {
        // Only while this chooser (and so its browser) is alive. Choose ends
        // the modal state without hiding the dialog; Cancel and Escape hide
        // it: either way it goes now, before the owner hears the answer.
        if (auto isAlive = weakAlive.lock(); isAlive == nullptr || ! *isAlive)
            return;
        const auto chosen = result != 0 && shownBrowser->getNumSelectedFiles() > 0 ? shownBrowser->getSelectedFile (0) : juce::File();
        closeDialog();
        if (onChosen)
            onChosen (chosen);
    }), false);
}

void FolderChooser::closeDialog()
{
    if (dialog != nullptr)
    {
        dialog->setVisible (false);
        if (auto* parent = dialog->getParentComponent())
            parent->removeChildComponent (dialog.get());
    }
    dialog.reset();
    browser.reset();

    // Back where the keyboard was, while that control still stands.
    if (opener != nullptr && opener->isShowing() && opener->isEnabled() && opener->getWantsKeyboardFocus())
        opener->grabKeyboardFocus();

}

juce::String FolderChooser::FolderBrowser::getActionVerb() const
{
    return "Choose";
}

void FolderChooser::Dialog::fitInto (juce::Component& parent)
{
    const auto area = parent.getLocalBounds().reduced (windowMargin);
    const int width = juce::jmax (0, juce::jmin (dialogWidth, area.getWidth()));
    const int height = juce::jmax (0, juce::jmin (dialogHeight, area.getHeight()));
    setResizeLimits (juce::jmin (300, width), juce::jmin (300, height), juce::jmax (width, area.getWidth()),
                     juce::jmax (height, area.getHeight()));
    setBounds (area.withSizeKeepingCentre (width, height));
}

void FolderChooser::Dialog::paint (juce::Graphics& g)
{
    paintQuestionPanel (g, *this, isOpaque() ? 0.0f : 18.0f);
}

void FolderChooser::Dialog::parentSizeChanged()
{
    if (auto* parent = getParentComponent())
        fitInto (*parent);
}

bool FolderChooser::Dialog::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        setVisible (false);   // ends the modal state: answered as cancelled
        return true;
    }
    return juce::FileChooserDialogBox::keyPressed (key);
}
