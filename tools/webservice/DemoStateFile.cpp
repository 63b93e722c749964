/*
 * Reads and writes the state file. read parses with a nesting limit, and when a file will not
 * parse it sets it aside as "<path>.bad". save writes the whole document to "<path>.part", syncs
 * it and renames it over path, so a reader finds either the old file or the new one.
 */
#include "DemoStateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace webservice
{

DemoStateFile::Json DemoStateFile::parse (const std::string& text)
{
    bool tooDeep = false;
    // A container starting at depth d is nesting level d + 1.
    Json::parser_callback_t depthCheck = [&tooDeep] (int depth, Json::parse_event_t event, Json&)
    {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= maxDepth)
            tooDeep = true;
        // Once tooDeep is set, every later element is dropped, and the flag makes the whole result
        // count as discarded.
        return ! tooDeep;
    };

    auto value = Json::parse (text, depthCheck, false);
    // A top level that is not an object is rejected as well.
    if (tooDeep || ! value.is_object())
        return Json (Json::value_t::discarded);
    return value;
}

DemoStateFile::Outcome DemoStateFile::read (const std::string& path, Json& state, std::string& note)
{
    std::ifstream in (path, std::ios::binary);
    // Any failure to open, not only a missing file, is treated as missing.
    if (! in)
        return Outcome::missing;

    std::stringstream content;
    content << in.rdbuf();
    in.close();

    state = parse (content.str());
    if (! state.is_discarded())
        return Outcome::read;

    const auto bad = path + ".bad";
    if (std::rename (path.c_str(), bad.c_str()) == 0)
        note = path + " could not be read; kept as " + bad + ", starting from the demo data";
    else
        note = path + " could not be read, nor set aside (" + std::strerror (errno) + "); starting from the demo data";
    state = Json::object();
    return Outcome::unreadable;
}

bool DemoStateFile::save (const std::string& path, const Json& state)
{
    const auto text = state.dump (1) + "\n";
    const auto slash = path.find_last_of ('/');
    // For example "a/s.json" gives "a", "/s.json" gives "/", and "s.json" gives ".".
    const auto folder = slash == std::string::npos ? std::string (".") : (slash == 0 ? std::string ("/") : path.substr (0, slash));
    const auto temporary = path + ".part";

    const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    bool ok = true;
    // Retries after EINTR; a write that returns 0 counts as a failure, so the loop cannot spin
    // forever.
    for (size_t written = 0; ok && written < text.size();)
    {
        const auto n = ::write (fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += (size_t) n;
    }
    // The contents are synced before the rename, so the name never points at unwritten data.
    ok = ::fsync (fd) == 0 && ok;
    ok = ::close (fd) == 0 && ok;

    if (ok && std::rename (temporary.c_str(), path.c_str()) == 0)
    {
        // The rename itself reaches the disk with the folder.
        const int dir = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0)
        {
            ::fsync (dir);
            ::close (dir);
        }
        return true;
    }

    ::unlink (temporary.c_str());
    return false;
}

} // namespace webservice
