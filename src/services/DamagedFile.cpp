/*
 * Moves an unreadable saved file out of the way under the first free "<name>.bad" name beside it,
 * and writes one log line whether or not the rename worked. A later save then starts fresh while
 * the old bytes stay on disk.
 */
#include "services/DamagedFile.h"

#include "platform/FileOps.h"
#include "services/HubLog.h"

juce::File DamagedFile::nextBadName (const juce::File& file)
{
    auto keep = file.getSiblingFile (file.getFileName() + ".bad");
    // Tries ".bad", then ".bad.2", ".bad.3" and so on without following links, so even a dangling
    // link counts as taken and is never overwritten.
    for (int n = 2; platform::FileOps::existsWithoutFollowing (keep); ++n)
        keep = file.getSiblingFile (file.getFileName() + ".bad." + juce::String (n));
    return keep;
}

juce::File DamagedFile::setAside (const juce::File& file, const juce::String& logCategory, const juce::String& reason)
{
    if (! platform::FileOps::existsWithoutFollowing (file))
        return {};

    auto& log = HubLog::getInstance();
    const auto keep = nextBadName (file);
    const auto renamed = platform::FileOps::renameFile (file, keep);
    // On failure the file is left where it is and the caller gets an empty File.
    if (! renamed)
    {
        log.write (logCategory, file.getFullPathName() + " cannot be read (" + reason
                                    + ") and could not be set aside: " + renamed.error);
        return {};
    }

    log.write (logCategory, file.getFullPathName() + " cannot be read (" + reason + "); kept as " + keep.getFileName());
    return keep;
}

juce::String DamagedFile::describe (const platform::JsonReader::Result& result)
{
    return result.reason.isNotEmpty() ? result.reason : juce::String ("not what the Hub saves there");
}
