/*
 * Writes the helper's events to the Hub as JSON lines on standard output and its log lines to
 * webhelper.log. An event is made by begin, given members through addString or addBool, and
 * finished by send, which closes the object, writes it with a trailing newline and frees the
 * builder, so each builder is used for exactly one send. sendSimple and sendWithUrl bundle these
 * steps for the common shapes. log prefixes each line with the seconds since its first call and
 * falls back to standard error while the log file is not started.
 */
#include "HelperEvents.h"

#include "HelperLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <unistd.h>

namespace helperevents
{
namespace
{
// Loops until every byte is out, since write may take only part; an interruption retries, and any
// other failure or a zero-byte write ends the process.
void writeAll (const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0)
    {
        const auto n = ::write (STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit (0);   // the Hub is gone
        p += n;
        left -= (size_t) n;
    }
}
} // namespace

JsonBuilder* begin (const char* name, gint64 id)
{
    auto* builder = json_builder_new();
    json_builder_begin_object (builder);
    json_builder_set_member_name (builder, "ev");
    json_builder_add_string_value (builder, name);
    // An id of 0 means the event has no view, so the member is left out.
    if (id != 0)
    {
        json_builder_set_member_name (builder, "id");
        json_builder_add_int_value (builder, id);
    }
    return builder;
}

void addString (JsonBuilder* builder, const char* name, const char* value)
{
    json_builder_set_member_name (builder, name);
    // A null value goes out as an empty string, so every member added here is a string.
    json_builder_add_string_value (builder, value != nullptr ? value : "");
}

void addBool (JsonBuilder* builder, const char* name, bool value)
{
    json_builder_set_member_name (builder, name);
    json_builder_add_boolean_value (builder, value);
}

// After this call the builder is freed: callers must not touch it again.
void send (JsonBuilder* builder)
{
    json_builder_end_object (builder);
    auto* root = json_builder_get_root (builder);
    auto* generator = json_generator_new();
    json_generator_set_root (generator, root);
    gsize length = 0;
    gchar* text = json_generator_to_data (generator, &length);
    // The generator writes no newline and, by default, no line breaks inside, so the object stays
    // one line for the Hub.
    std::string line (text, length);
    line += '\n';
    writeAll (line);
    g_free (text);
    g_object_unref (generator);
    json_node_unref (root);
    g_object_unref (builder);
}

void sendSimple (const char* name, gint64 id)
{
    send (begin (name, id));
}

void sendWithUrl (const char* name, gint64 id, const char* url)
{
    auto* b = begin (name, id);
    addString (b, "url", url);
    send (b);
}

void log (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    gchar* text = g_strdup_vprintf (format, args);
    va_end (args);
    // Seconds since the helper's first line: what happened when, next to
    // the libraries' own messages.
    static const gint64 startedAt = g_get_monotonic_time();
    // A line written 2.5 s after the first log call reads "quorvelle-webhelper [2.500 s]: ...".
    gchar* line = g_strdup_printf ("quorvelle-webhelper [%.3f s]: %s\n", (double) (g_get_monotonic_time() - startedAt) / G_USEC_PER_SEC, text);
    // helperlog::write returns false before helperlog::start succeeded; the line then goes to
    // standard error as it is.
    if (! helperlog::write (line, std::strlen (line)))
        g_printerr ("%s", line);
    g_free (line);
    g_free (text);
}

} // namespace helperevents
