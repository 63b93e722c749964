#include "ui/kit/FolderChooser.h"

#include "ui/kit/FocusVisibility.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/KeyboardFocus.h"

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

constexpr int buttonHeight = 32;   // as the question boxes' buttons
constexpr int buttonSpacing = 8;
constexpr int minButtonWidth = 88;

/** The folder the text in the folder box names, when it is one that
    exists: a path of its own ("/…", "~/…") or a name inside the folder shown. */
juce::File existingFolderNamed (const juce::String& typed, const juce::File& shownFolder)
{
    const auto text = typed.trim();
    if (text.isEmpty())
        return {};
    const auto folder = text.startsWithChar ('~') ? juce::File (text) : shownFolder.getChildFile (text);
    return folder.isDirectory() ? folder : juce::File();
}

/** Gives the keyboard back to a control once it stands again (shown and
    enabled), unless the keyboard has moved on meanwhile from where it was
    left; ends itself then, when the control goes, or when the keyboard
    moves on. Message thread. */
class FocusReturn : private juce::ComponentListener,
                    private juce::FocusChangeListener
{
public:
    static void whenItStands (juce::Component& control)
    {
        new FocusReturn (control);
    }

private:
    explicit FocusReturn (juce::Component& controlToWatch)
        : control (&controlToWatch), leftAt (juce::Component::getCurrentlyFocusedComponent())
    {
        control->addComponentListener (this);
        juce::Desktop::getInstance().addFocusChangeListener (this);
    }

    ~FocusReturn() override
    {
        if (control != nullptr)
            control->removeComponentListener (this);
        juce::Desktop::getInstance().removeFocusChangeListener (this);
    }

    void componentVisibilityChanged (juce::Component&) override { checkSoon(); }
    void componentEnablementChanged (juce::Component&) override { checkSoon(); }
    void componentParentHierarchyChanged (juce::Component&) override { checkSoon(); }
    void componentBeingDeleted (juce::Component&) override { delete this; }

    void globalFocusChanged (juce::Component* focused) override
    {
        // The owner's own moves of the keyboard (parking it while the
        // control is hidden) are followed; a move elsewhere ends the watch.
        if (control == nullptr || focused == control.getComponent())
        {
            delete this;
            return;
        }
        if (focused != nullptr && leftAt != nullptr && ! isNear (*focused))
        {
            delete this;
            return;
        }
        leftAt = focused;
    }

    /** Inside the same part of the window as the control (its row). */
    bool isNear (juce::Component& focused) const
    {
        auto* parent = control->getParentComponent();
        return parent != nullptr && (&focused == parent || parent->isParentOf (&focused));
    }

    void checkSoon()
    {
        // After the change that shows it is complete (its parent may lay it
        // out, or move the keyboard, in the same call).
        juce::Component::SafePointer<juce::Component> watched (control.getComponent());
        auto self = this;
        juce::MessageManager::callAsync ([watched, self, alive = std::weak_ptr<bool> (aliveFlag)]
        {
            if (alive.lock() != nullptr && watched != nullptr)
                self->check();
        });
    }

    void check()
    {
        if (control == nullptr)
        {
            delete this;
            return;
        }
        if (! control->isShowing() || ! control->isEnabled() || ! control->getWantsKeyboardFocus())
            return;
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr || focused == leftAt.getComponent() || isNear (*focused))
            control->grabKeyboardFocus();
        delete this;
    }

    juce::Component::SafePointer<juce::Component> control;
    juce::Component::SafePointer<juce::Component> leftAt;
    std::shared_ptr<bool> aliveFlag = std::make_shared<bool> (true);
};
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
    dialog = std::make_unique<Dialog> (title, *browser, window);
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
    // Return there chooses the folder it names, when that is one; else the
    // browser goes where the text leads, as it would.
    juce::Component::SafePointer<juce::Component> shownDialog (dialog.get());
    auto* shownBrowser = browser.get();
    forEachTextEditor (*browser, [this, shownDialog, shownBrowser] (juce::TextEditor& editor)
    {
        editor.onEscapeKey = [shownDialog]
        {
            if (shownDialog != nullptr)
                shownDialog->setVisible (false);
        };
        auto browse = editor.onReturnKey;
        juce::Component::SafePointer<juce::TextEditor> box (&editor);
        editor.onReturnKey = [this, shownDialog, shownBrowser, box, browse]
        {
            if (shownDialog == nullptr || box == nullptr)
                return;
            if (const auto folder = existingFolderNamed (box->getText(), shownBrowser->getRoot()); folder != juce::File())
            {
                typedFolder = folder;
                shownDialog->exitModalState (1);
                return;
            }
            if (browse)
                browse();
        };
    });

    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, weakAlive, onChosen, shownBrowser] (int result)
    {
        // Only while this chooser (and so its browser) is alive. Choose ends
        // the modal state without hiding the dialog; Cancel and Escape hide
        // it: either way it goes now, before the owner hears the answer.
        if (auto isAlive = weakAlive.lock(); isAlive == nullptr || ! *isAlive)
            return;
        auto chosen = result != 0 && shownBrowser->getNumSelectedFiles() > 0 ? shownBrowser->getSelectedFile (0) : juce::File();
        if (result != 0 && typedFolder != juce::File())
            chosen = typedFolder;
        const auto openedBy = opener;   // the owner may delete this chooser when it hears the answer
        closeDialog();
        if (onChosen)
            onChosen (chosen);

        // The answer may have hidden the opener for a while (a move the
        // owner started): the keyboard comes back to it once it stands again.
        if (openedBy != nullptr && ! openedBy->hasKeyboardFocus (false) && ! (openedBy->isShowing() && openedBy->isEnabled()))
            FocusReturn::whenItStands (*openedBy);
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

FolderChooser::Dialog::Dialog (const juce::String& titleText, FolderBrowser& browserToShow, juce::Component* parent)
    : juce::FileChooserDialogBox (titleText, juce::String(), browserToShow, false, HubColours::background, parent),
      browser (browserToShow)
{
    // The Hub's buttons: the answer the chooser is about first in colour,
    // Space and Return on the one the keyboard is on (the framework would
    // press Choose on Return wherever the keyboard is).
    if (auto* choose = buttonWithText (browser.getActionVerb()))
    {
        choose->clearShortcuts();
        choose->setColour (juce::TextButton::buttonColourId, HubColours::highlight);
        choose->setColour (juce::TextButton::textColourOffId, HubColours::text);
    }
    if (auto* cancel = buttonWithText ("Cancel"))
    {
        cancel->clearShortcuts();
        cancel->setColour (juce::TextButton::buttonColourId, HubColours::control);
        cancel->setColour (juce::TextButton::textColourOffId, HubColours::text);
    }

    // The list on the glass: a faint panel (its rows are the look and
    // feel's: white text, the selection in the Hub's colour).
    if (auto* list = getList())
    {
        list->setColour (juce::ListBox::backgroundColourId, juce::Colours::white.withAlpha ((juce::uint8) 0x0f));
        list->setColour (juce::ListBox::outlineColourId, juce::Colours::white.withAlpha ((juce::uint8) 0x29));
        list->setRowHeight (28);
    }

    // The folder box's caption, as the Hub captions its fields.
    for (auto* child : browser.getChildren())
        if (auto* caption = dynamic_cast<juce::Label*> (child))
        {
            caption->setFont (makeHubFont ("Regular", 13.0f));
            caption->setColour (juce::Label::textColourId, HubColours::textSecondary);
        }

    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FolderChooser::Dialog::~Dialog()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

juce::ListBox* FolderChooser::Dialog::getList() const
{
    return dynamic_cast<juce::ListBox*> (browser.getDisplayComponent());
}

juce::TextButton* FolderChooser::Dialog::buttonWithText (const juce::String& text) const
{
    if (auto* content = getContentComponent())
        for (auto* child : content->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;
    return nullptr;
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

juce::BorderSize<int> FolderChooser::Dialog::getContentComponentBorder()
{
    return juce::BorderSize<int> (padding);
}

void FolderChooser::Dialog::resized()
{
    juce::FileChooserDialogBox::resized();

    // The buttons as the question boxes have them: as high, as wide as
    // their text needs, in a row at the bottom right.
    auto* content = getContentComponent();
    auto* choose = buttonWithText (browser.getActionVerb());
    auto* cancel = buttonWithText ("Cancel");
    if (content == nullptr || choose == nullptr || cancel == nullptr)
        return;

    const auto widthOf = [] (juce::TextButton& b)
    {
        const auto font = b.getLookAndFeel().getTextButtonFont (b, buttonHeight);
        return juce::jmax (minButtonWidth, (int) std::ceil (font.getStringWidthFloat (b.getButtonText())) + 36);
    };
    const int y = content->getHeight() - buttonHeight;
    int right = content->getWidth();
    for (auto* button : { choose, cancel })
    {
        const int w = juce::jmin (widthOf (*button), juce::jmax (0, right));
        button->setBounds (right - w, y, w, buttonHeight);
        right -= w + buttonSpacing;
    }
}

void FolderChooser::Dialog::paint (juce::Graphics& g)
{
    paintQuestionPanel (g, *this, isOpaque() ? 0.0f : 18.0f);
}

void FolderChooser::Dialog::paintOverChildren (juce::Graphics& g)
{
    // The list is marked while it has the keyboard, as every control is.
    if (auto* list = getList(); list != nullptr && FocusVisibility::isFocusShown (*list, true))
        drawFocusRing (g, getLocalArea (list, list->getLocalBounds()).toFloat().expanded (2.0f), 4.0f);
}

void FolderChooser::Dialog::globalFocusChanged (juce::Component*)
{
    auto* list = getList();
    const bool listHasFocus = list != nullptr && list->hasKeyboardFocus (true);
    if (listHasFocus != std::exchange (listHadFocus, listHasFocus))
        repaint();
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

    // Space presses the button the keyboard is on; in the list it selects
    // the folder at the keyboard (the first one when none is yet).
    if (KeyboardFocus::pressFocusedButtonOnSpace (key, *this))
        return true;
    if (key == juce::KeyPress::spaceKey)
        if (auto* list = getList(); list != nullptr && list->hasKeyboardFocus (true) && list->getModel() != nullptr
                                                     && list->getModel()->getNumRows() > 0)
        {
            list->selectRow (juce::jmax (0, list->getLastRowSelected()));
            return true;
        }

    return juce::FileChooserDialogBox::keyPressed (key);
}
