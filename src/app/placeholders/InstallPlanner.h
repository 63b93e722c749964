#pragma once

#include <functional>

/** Stands in for the library page's install planner until the real one is
    built: it holds only the pre-install version check that MainComponent
    fills in, and starts no install. Message thread. */
class InstallPlanner
{
public:
    /** Given the step that carries an install on; calls it at most once, on
        the message thread, and not at all when the update is mandatory.
        Empty: the planner goes on at once. */
    std::function<void (std::function<void()> continuation)> versionFloorCheck;
};
