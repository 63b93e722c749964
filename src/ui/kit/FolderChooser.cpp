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

    chooser = std::make_unique<juce::FileChooser> (title, startFolder, juce::String(), true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [weakAlive, onChosen] (const juce::FileChooser& finished)
                          {
                              if (auto isAlive = weakAlive.lock(); isAlive != nullptr && *isAlive && onChosen)
                                  onChosen (finished.getResult());
                          });
}
