#pragma once

// Events from the helper to the Hub: one JSON object per line on standard
// output. A failed write means the Hub is gone: the helper ends at once.

#include <json-glib/json-glib.h>

namespace helperevents
{
/** A builder holding an open object with "ev" (and "id" when not 0) set. */
JsonBuilder* begin (const char* name, gint64 id);

void addString (JsonBuilder* builder, const char* name, const char* value);
void addBool (JsonBuilder* builder, const char* name, bool value);

/** Closes the object, writes it as one line and frees the builder. */
void send (JsonBuilder* builder);

void sendSimple (const char* name, gint64 id);
void sendWithUrl (const char* name, gint64 id, const char* url);

/** A line on standard error, with the seconds since the first one (the
    Hub keeps it in webhelper.log). */
void log (const char* format, ...) G_GNUC_PRINTF (1, 2);

} // namespace helperevents
