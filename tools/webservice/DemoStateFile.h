#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace webservice
{

/** The file in which the demo server keeps what people changed (sessions,
    new accounts, catalogue edits, messages and read marks) across restarts.
    Saved whole: a temporary file beside it, written, synced and renamed
    over it, so a kill leaves the old or the new state. Read back through a
    parse with a nesting limit; a file that cannot be read is set aside as
    "<name>.bad", never overwritten. Any thread; callers serialise saves. */
class DemoStateFile
{
public:
    using Json = nlohmann::ordered_json;

    enum class Outcome { missing, read, unreadable };

    /** The deepest nesting a state file may have. */
    static constexpr int maxDepth = 32;

    /** Reads the file into state (an object). For an unreadable file, note
        says what happened to it. */
    static Outcome read (const std::string& path, Json& state, std::string& note);

    /** Replaces the file with the text of state; false when any step failed
        (the old file is then untouched). */
    static bool save (const std::string& path, const Json& state);

    /** The parsed object, or a discarded value for text that is not JSON,
        nests deeper than maxDepth or is no object. */
    static Json parse (const std::string& text);
};

} // namespace webservice
