#include "platform/TimeZone.h"

#include <cstdlib>

namespace platform
{
namespace timezone_detail
{
bool setBeforeMain()
{
    // setenv is unsafe once other threads read the environment: only here.
    ::setenv ("TZ", ":/etc/localtime", 0);
    return std::getenv ("TZ") != nullptr;
}

const bool tzSet = setBeforeMain();
} // namespace timezone_detail

bool TimeZone::isSet()
{
    return timezone_detail::tzSet;
}

} // namespace platform
