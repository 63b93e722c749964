#include "support/MakeFolder.h"

namespace hubtest
{

::testing::AssertionResult makeFolder (const juce::File& folder)
{
    // From the top down: each level's parent is there, so each step makes at
    // most that one folder, and a concurrent creator of it is no failure.
    juce::Array<juce::File> levels;
    for (auto f = folder; ! f.isDirectory(); f = f.getParentDirectory())
    {
        levels.insert (0, f);
        if (f.getParentDirectory() == f)
            break;
    }
    for (const auto& level : levels)
    {
        const auto made = level.isDirectory() ? juce::Result::ok() : level.createDirectory();
        if (! level.isDirectory())
            return ::testing::AssertionFailure() << "could not make the folder " << level.getFullPathName() << ": "
                                                 << (made.failed() ? made.getErrorMessage() : juce::String ("not a folder"));
    }
    return ::testing::AssertionSuccess();
}

} // namespace hubtest
