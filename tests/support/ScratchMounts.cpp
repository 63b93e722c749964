#include "support/ScratchMounts.h"

#include <unistd.h>
#include <utility>

namespace hubtest
{

bool runTool (const juce::StringArray& arguments, juce::String& errors)
{
    juce::ChildProcess tool;
    if (! tool.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        errors << "could not start " << arguments[0] << "\n";
        return false;
    }
    const auto output = tool.readAllProcessOutput();
    if (tool.waitForProcessToFinish (60000) && tool.getExitCode() == 0)
        return true;
    errors << arguments.joinIntoString (" ") << ": " << output << "\n";
    return false;
}

namespace
{
juce::String toolOutput (const juce::StringArray& arguments, juce::String& errors)
{
    juce::ChildProcess tool;
    if (! tool.start (arguments, juce::ChildProcess::wantStdOut))
    {
        errors << "could not start " << arguments[0] << "\n";
        return {};
    }
    const auto output = tool.readAllProcessOutput().trim();
    if (tool.waitForProcessToFinish (60000) && tool.getExitCode() == 0)
        return output;
    errors << arguments.joinIntoString (" ") << " failed\n";
    return {};
}

void unmount (const juce::File& folder)
{
    juce::String ignored;
    if (! runTool ({ "umount", folder.getFullPathName() }, ignored))
        runTool ({ "umount", "-l", folder.getFullPathName() }, ignored);
}
} // namespace

//==============================================================================
SmallDrive::SmallDrive (const juce::File& folderToUse) : folder (folderToUse)
{
    if (! folder.createDirectory())
        errors = "cannot create " + folder.getFullPathName();
    else
        mounted = runTool ({ "mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", folder.getFullPathName() }, errors);
}

SmallDrive::~SmallDrive()
{
    if (mounted)
        unmount (folder);
}

//==============================================================================
LoopDisk::LoopDisk (const juce::File& imageToUse, const juce::File& folderToUse, int megabytes)
    : image (imageToUse), folder (folderToUse)
{
    {
        juce::FileOutputStream out (image);
        if (! out.openedOk() || ! image.getParentDirectory().exists())
        {
            errors = "cannot create " + image.getFullPathName();
            return;
        }
    }
    if (::truncate (image.getFullPathName().toRawUTF8(), (off_t) megabytes * 1024 * 1024) != 0)
    {
        errors = "cannot size " + image.getFullPathName();
        return;
    }
    if (! runTool ({ "mkfs.ext4", "-q", "-F", image.getFullPathName() }, errors) || ! folder.createDirectory()
        || ! attach (device))
        return;
    mounted = runTool ({ "mount", device, folder.getFullPathName() }, errors);
}

LoopDisk::~LoopDisk()
{
    if (mounted)
        unmount (folder);
    if (device.isNotEmpty())
        detach (device);
    image.deleteFile();
}

bool LoopDisk::attach (juce::String& attached)
{
    attached = toolOutput ({ "losetup", "--find", "--show", image.getFullPathName() }, errors);
    return attached.startsWith ("/dev/loop");
}

void LoopDisk::detach (const juce::String& loopDevice)
{
    juce::String ignored;
    runTool ({ "losetup", "-d", loopDevice }, ignored);
}

bool LoopDisk::reattachElsewhere()
{
    if (! mounted)
        return false;
    unmount (folder);
    mounted = false;
    const auto previous = std::exchange (device, juce::String());
    detach (previous);

    // The device just freed may be the first free one again: it holds a
    // small placeholder meanwhile, so the image lands on another.
    const auto placeholder = image.getSiblingFile (image.getFileName() + ".placeholder");
    if (! placeholder.replaceWithText ("placeholder")
        || ::truncate (placeholder.getFullPathName().toRawUTF8(), 1024 * 1024) != 0)
        errors << "cannot make " << placeholder.getFullPathName() << "\n";
    const auto held = runTool ({ "losetup", previous, placeholder.getFullPathName() }, errors) ? previous : juce::String();
    const bool attached = attach (device);
    if (held.isNotEmpty())
        detach (held);
    placeholder.deleteFile();
    if (! attached)
        return false;
    if (device == previous)
    {
        errors << "the image came back on the same loop device " << device << "\n";
        return false;
    }
    mounted = runTool ({ "mount", device, folder.getFullPathName() }, errors);
    return mounted;
}

} // namespace hubtest
