/*
 * Builds a key for this machine and user. The machine part is the first plausible hex id from the
 * two id files, or else the host name, or else a fixed fallback. The user id is joined to it, and
 * the key is worked out once per process.
 */
#include "platform/MachineIdentity.h"

#include "platform/Utf8Text.h"

#include <unistd.h>

#include <cstring>

namespace platform
{
namespace machineidentity_detail
{
juce::String readMachineId()
{
    // systemd's id first; D-Bus keeps a copy on systems without systemd.
    for (const auto* path : { "/etc/machine-id", "/var/lib/dbus/machine-id" })
    {
        juce::MemoryBlock bytes;
        juce::File (path).loadFileAsData (bytes);
        const auto id = Utf8Text::decodeLossy (bytes.getData(), bytes.getSize()).trim();
        // Needs at least 16 hex digits. An empty or unreadable file gives an empty id and fails
        // here, so the next path, or else the host name, is tried.
        if (id.length() >= 16 && id.containsOnly ("0123456789abcdefABCDEF"))
            return id.toLowerCase();
    }

    char host[256] = {};
    // Passing one byte less than the buffer means the zero-filled array keeps a terminator even
    // when a long host name is cut.
    if (::gethostname (host, sizeof (host) - 1) == 0 && host[0] != 0)
        return "host:" + Utf8Text::decodeLossy (host, std::strlen (host));

    return "unknown-machine";
}
} // namespace machineidentity_detail

juce::String MachineIdentity::getMachineKey()
{
    // A function-local static is initialised only once, even when several threads call at the same
    // time, so every call returns the same text.
    static const juce::String key = machineidentity_detail::readMachineId() + ":" + juce::String ((int) ::getuid());
    return key;
}

} // namespace platform
