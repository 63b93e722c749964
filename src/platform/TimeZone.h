#pragma once

namespace platform
{

/** The local time zone, read once per process. Without TZ, glibc's mktime
    reads /etc/localtime again on every call (libarchive converts each zip
    entry's time that way: two stats a file). Before main, while the process
    has one thread, TZ is set to name that same file, unless the user set
    TZ; the zone then stays what it was when the Hub started. Any thread. */
class TimeZone
{
public:
    /** True when TZ was set (by the user or before main). Callers that
        convert many times name it so that this setting is linked in. */
    static bool isSet();
};

} // namespace platform
