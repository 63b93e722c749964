/*
 * Writes a shell script into the folder and points QUORVELLE_URL_OPENER at it for the object's
 * life. Each run of the script stores its argument count and every argument in a folder named
 * after its process id, first under a ".tmp" name and renamed when complete, so getCalls, which
 * skips ".tmp" folders, never reads half a call.
 */
#include "support/RecordingUrlOpener.h"

#include <sys/stat.h>

namespace hubtest
{

RecordingUrlOpener::RecordingUrlOpener (const juce::File& folder)
{
    records = folder.getChildFile ("opener-records");
    records.createDirectory();
    const auto program = folder.getChildFile ("opener");
    const juce::String script =
        "#!/bin/sh\n"
        "dir='" + records.getFullPathName() + "'/$$\n"
        "mkdir \"$dir.tmp\"\n"
        "printf '%s' \"$#\" > \"$dir.tmp/count\"\n"
        "i=0\n"
        "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$dir.tmp/arg$i\"; done\n"
        "mv \"$dir.tmp\" \"$dir\"\n";
    // Written as plain bytes without header bytes and with "\n" line ends, so /bin/sh reads the
    // "#!" line; the chmod then makes it executable.
    program.replaceWithText (script, false, false, "\n");
    ::chmod (program.getFullPathName().toRawUTF8(), 0755);
    opener = std::make_unique<ScopedEnvironmentVariable> ("QUORVELLE_URL_OPENER", program.getFullPathName());
}

juce::Array<juce::StringArray> RecordingUrlOpener::getCalls() const
{
    juce::Array<juce::StringArray> calls;
    for (const auto& entry : juce::RangedDirectoryIterator (records, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        if (folder.getFileName().endsWith (".tmp"))
            continue;
        juce::StringArray arguments;
        // printf '%s' adds no newline, so each argument file holds the argument exactly; calls
        // come back in directory order, not in the order they happened.
        const int n = folder.getChildFile ("count").loadFileAsString().getIntValue();
        for (int i = 1; i <= n; ++i)
            arguments.add (folder.getChildFile ("arg" + juce::String (i)).loadFileAsString());
        calls.add (arguments);
    }
    return calls;
}

bool RecordingUrlOpener::waitForCalls (int count) const
{
    return pumpUntil ([&] { return getCalls().size() >= count; });
}

} // namespace hubtest
