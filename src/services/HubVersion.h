#pragma once

/** The program's name and the version it reports (window title, log start
    line, version check, update page). Any thread.

    The name is fixed. The version is defined by HubVersion.cpp, which is
    compiled into each program rather than into hub_core: the released Hub
    says "0.1.196", and a second build of the same sources that the update
    archives carry says the announced next version, with only that small
    file differing. */
struct HubVersion
{
    static constexpr const char* name = "Quorvelle Hub";

    /** "0.1.196" for the released program. */
    static const char* const version;
};
