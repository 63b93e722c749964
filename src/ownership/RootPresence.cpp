/*
 * Decides whether a remembered install folder can be reached now, and if not, why. The possible
 * causes are a drive no longer mounted where one was remembered, a missing path, a link on the way
 * that leads nowhere, or an open that fails for another reason. of() runs these checks in that
 * order and fills a Result; describe(), locate() and driveName() then turn that Result into text,
 * with the home folder abbreviated. mountPointToRemember() gives the value to store when files are
 * placed, so that a later of() can tell that a drive is not connected.
 */
#include "ownership/RootPresence.h"

#include "platform/HomePath.h"
#include "platform/MountTable.h"
#include "platform/PathResolver.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ownership
{
namespace rootpresence_detail
{
juce::String shown (const juce::String& path)
{
    return platform::HomePath::abbreviateHome (path);
}

// readlink does not add a terminating zero, so the returned length bounds the string, and one
// buffer byte is kept spare. An error (-1) or an empty target yields empty text, which the callers
// show as "a place".
juce::String linkText (const juce::File& link)
{
    char buffer[PATH_MAX] {};
    const auto n = ::readlink (link.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
    return n > 0 ? juce::String::fromUTF8 (buffer, (int) n) : juce::String();
}

/** Why the path cannot be reached when nothing answers at it: a link on the
    way (the folder itself or one above it) that leads nowhere, or nothing.
    The nearest item that exists decides. */
void explainAbsence (RootPresence::Result& result)
{
    // Walks from the folder toward the file system root, stopping when a parent equals itself, so
    // the top is never examined. lstat does not follow links, and items that do not exist are
    // skipped. The first existing item decides: a link gives danglingLink; anything else leaves
    // the state absent.
    for (auto at = result.folder; at.getParentDirectory() != at; at = at.getParentDirectory())
    {
        struct stat st {};
        if (::lstat (at.getFullPathName().toRawUTF8(), &st) != 0)
            continue;
        if (S_ISLNK (st.st_mode))
        {
            result.state = RootPresence::State::danglingLink;
            result.link = at;
            result.linkTarget = linkText (at);
        }
        return;
    }
}
} // namespace rootpresence_detail

RootPresence::Result RootPresence::of (const juce::File& folder, const juce::File& rememberedMountPoint)
{
    using namespace rootpresence_detail;
    Result result;
    result.folder = folder;

    // An empty folder where a drive is mounted is no install folder: what
    // would be written there lands on the disk below, and hides again when
    // the drive comes back.
    if (rememberedMountPoint != juce::File() && rememberedMountPoint.getFullPathName() != "/"
        && ! platform::MountTable::isMountPoint (rememberedMountPoint))
    {
        // Reached only when a mount point other than "/" was remembered and is not a mount point
        // now; the folder itself is never opened.
        result.state = State::notConnected;
        result.mountPoint = rememberedMountPoint;
        return result;
    }

    // O_DIRECTORY makes the open succeed only on a directory, following links, so a file at the
    // path fails and ends up blocked. The descriptor is closed at once because only the success
    // matters.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::close (fd);
        result.state = State::present;
        // resolved is set only in this case, with the path's links resolved.
        result.resolved = platform::PathResolver::resolveLinks (folder);
        return result;
    }

    // errno is copied before any later call can overwrite it.
    const int err = errno;
    // ENOENT (nothing there) and ELOOP (too many links) count as absence and get explained. Every
    // other error, such as a permission refusal, is reported as blocked with its code for
    // describe().
    if (err == ENOENT || err == ELOOP)
    {
        result.state = State::absent;
        explainAbsence (result);
        return result;
    }
    result.state = State::blocked;
    result.errorCode = err;
    return result;
}

juce::File RootPresence::mountPointToRemember (const juce::File& folder)
{
    return platform::MountTable::mountPointHolding (folder);
}

juce::String RootPresence::Result::describe() const
{
    using namespace rootpresence_detail;
    switch (state)
    {
        // A folder that is present has nothing to report, so describe() gives empty text.
        case State::present: return {};
        case State::notConnected: return "the drive at " + shown (mountPoint.getFullPathName()) + " is not connected";
        case State::danglingLink:
            return shown (link.getFullPathName()) + " is a link to "
                   + (linkTarget.isNotEmpty() ? shown (linkTarget) : juce::String ("a place")) + ", which is not there";
        case State::absent: return shown (folder.getFullPathName()) + " is not there";
        case State::blocked:
            return shown (folder.getFullPathName()) + " cannot be opened as a folder (" + juce::String (std::strerror (errorCode)) + ")";
    }
    return {};
}

juce::String RootPresence::Result::locate() const
{
    using namespace rootpresence_detail;
    const juce::String unsure (", which is not there (is its drive connected?)");
    switch (state)
    {
        case State::notConnected: return "on the drive at " + shown (mountPoint.getFullPathName()) + ", which is not connected";
        case State::danglingLink:
            return "in " + shown (folder.getFullPathName()) + ", "
                   + (link == folder ? juce::String ("a link to ") : "below " + shown (link.getFullPathName()) + ", a link to ")
                   + (linkTarget.isNotEmpty() ? shown (linkTarget) : juce::String ("a place")) + unsure;
        case State::absent: return "in " + shown (folder.getFullPathName()) + unsure;
        case State::present:
        case State::blocked: break;
    }
    // Both present and blocked end here, as a plain "in <folder>".
    return "in " + shown (folder.getFullPathName());
}

juce::String RootPresence::Result::driveName() const
{
    using namespace rootpresence_detail;
    switch (state)
    {
        case State::notConnected: return shown (mountPoint.getFullPathName());
        // Prefers the link's target, which names where the missing place should be, and falls back
        // to the link's own path when readlink gave nothing.
        case State::danglingLink: return shown (linkTarget.isNotEmpty() ? linkTarget : link.getFullPathName());
        case State::present:
        case State::absent:
        case State::blocked: break;
    }
    return shown (folder.getFullPathName());
}

} // namespace ownership
