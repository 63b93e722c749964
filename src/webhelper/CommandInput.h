#pragma once

#include <json-glib/json-glib.h>

/** The Hub's commands on standard input, one JSON object per line. Lines
    that are too long, nest too deep or hold anything beyond plain JSON are
    dropped and logged before json-glib sees them (see JsonNesting.h); when
    the input closes (the Hub quit or died), the main loop ends. */
namespace commandinput
{
constexpr gsize maxCommandBytes = 8 * 1024 * 1024;   // longer lines are dropped
constexpr int maxCommandDepth = 32;                  // deeper lines are dropped (commands nest 3 deep)

/** Reads standard input on the main loop, handing each command object over. */
void start (void (*handleCommand) (JsonObject* command));
} // namespace commandinput
