#pragma once

// What the parts of the process watch share (ProcessWatch.cpp: the process
// groups and the tick; ProcessLimits.cpp: the limits that end a process;
// NetworkReloads.cpp: pages loaded again after the network process went
// away). Not for use outside the watch. Main loop only.

#include "HelperView.h"
#include "ProcessSet.h"

#include <map>
#include <string>

namespace processwatch::state
{
constexpr gint64 usPerMs = 1000;

/** Views made related to each other, and the web process they share. */
struct Group
{
    pid_t pid = 0;           // 0 until the process is seen
    std::string endedFor;    // set once the watch ended its process
    /** A process of the group that ended without the watch ending it, and
        when that was first seen; 0 for none. Kept when the engine starts
        the group's next process meanwhile: the views it left may still
        need their first load asked for again. */
    pid_t gone = 0;
    gint64 goneAt = 0;
};

extern const std::map<gint64, HelperView*>* watchedViews;
extern std::map<int, Group> groups;
extern ProcessSet processes;

/** The last process ended by pid, and why: its views may belong to no
    known group. */
extern pid_t lastKilled;
extern std::string lastKilledFor;
extern gint64 lastKilledAt;
/** It was the network process: web processes may end with it. */
extern bool lastKilledNetwork;

bool isLive (const HelperView& view);
/** The group's process while it runs; 0 otherwise. */
pid_t processOf (int group);
/** A wait starting now, with the main thread's times of the group's process. */
HelperView::Wait waitFromNow (int group);
bool hasLiveViews (int group);
HelperView* viewById (gint64 id);

void rememberKill (pid_t pid, const char* why);
/** Ends the process of the group (or the process alone, when no group
    owns it); its views hear of it from WebKit. */
void endProcess (pid_t pid, const char* why);

// ProcessLimits.cpp
/** Unanswered for seconds while it had work: a new view would only wait with it. */
bool seemsStuck (const HelperView& view);
void checkMemory();
void checkResponsiveness();
void checkHiddenCpu();
void forgetGroupProbe (int group);

// NetworkReloads.cpp
/** The watch ends the network process (why: "memory", "stored data"). */
void networkEndedByWatch (pid_t pid, const char* why);
/** Notices a network process that went away otherwise, and loads pages
    again once the one that went is gone. */
void checkNetworkProcess();
} // namespace processwatch::state
