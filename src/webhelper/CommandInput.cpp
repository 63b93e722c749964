/*
 * Turns the Hub's standard input into command objects, one per newline-ended line, on the GTK main
 * loop. start creates the line buffer and a watch on standard input; onInput collects bytes into
 * that buffer across reads and hands each finished line to handleLine. handleLine screens the line
 * with checkJsonLine before json-glib parses it, then passes only a top-level object to the
 * handler given to start. The buffer, the drop flag and the handler are shared by these functions,
 * so start must run before the loop delivers any input.
 */
#include "CommandInput.h"

#include "HelperEvents.h"
#include "JsonNesting.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <unistd.h>

namespace commandinput
{
namespace
{
// The unfinished line, kept across reads until its newline arrives; created in start.
GString* inputLine = nullptr;
// Set once a line has grown past maxCommandBytes: every further byte up to the next newline is
// thrown away.
bool droppingLine = false;
void (*commandHandler) (JsonObject*) = nullptr;

void handleLine (const char* text, gsize length)
{
    // The screen runs first so that json-glib's recursive parser never sees a line that nests too
    // deep or that it would read differently from strict JSON.
    switch (checkJsonLine (text, length, maxCommandDepth))
    {
        case JsonLineCheck::plain:
            break;
        case JsonLineCheck::tooDeep:
            helperevents::log ("dropped an input line nested deeper than %d levels", maxCommandDepth);
            return;
        case JsonLineCheck::notPlain:
            helperevents::log ("dropped an input line that is not plain JSON (quotes, comments or bytes the Hub never writes)");
            return;
    }

    auto* parser = json_parser_new();
    if (json_parser_load_from_data (parser, text, (gssize) length, nullptr))
    {
        // The root belongs to the parser, so the handler may use the object only during the call:
        // unreffing the parser frees it.
        auto* root = json_parser_get_root (parser);
        if (root != nullptr && JSON_NODE_HOLDS_OBJECT (root))
            commandHandler (json_node_get_object (root));
    }
    g_object_unref (parser);
}

gboolean onInput (GIOChannel*, GIOCondition, gpointer)
{
    char buffer[65536];
    const auto n = ::read (STDIN_FILENO, buffer, sizeof (buffer));
    // An interrupted or empty non-blocking read is not the end of input: the watch stays.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return TRUE;
    // End of file (the Hub closed its end) or a real read error ends the main loop and removes the
    // watch.
    if (n <= 0)
    {
        gtk_main_quit();
        return FALSE;
    }

    for (ssize_t i = 0; i < n; ++i)
    {
        const char c = buffer[i];
        if (c == '\n')
        {
            // Empty lines, and the tail of a dropped line, are never parsed.
            if (! droppingLine && inputLine->len > 0)
                handleLine (inputLine->str, inputLine->len);
            g_string_truncate (inputLine, 0);
            droppingLine = false;
        }
        else if (! droppingLine)
        {
            // A line of exactly maxCommandBytes bytes is still kept; the byte after that starts
            // dropping the line.
            if (inputLine->len >= maxCommandBytes)
            {
                helperevents::log ("dropped an input line longer than %u bytes", (unsigned) maxCommandBytes);
                droppingLine = true;
                g_string_truncate (inputLine, 0);
            }
            else
            {
                g_string_append_c (inputLine, c);
            }
        }
    }
    return TRUE;
}
} // namespace

void start (void (*handleCommand) (JsonObject* command))
{
    commandHandler = handleCommand;
    inputLine = g_string_new (nullptr);
    auto* channel = g_io_channel_unix_new (STDIN_FILENO);
    // Hang-up and error also reach onInput, where read then returns 0 or fails and the loop quits.
    g_io_add_watch (channel, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_io_channel_unref (channel);
}
} // namespace commandinput
