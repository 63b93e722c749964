#include "WebServiceFixture.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace webservice
{

namespace archives_detail
{
    bool isLayoutName (const std::string& name)
    {
        if (name.empty() || name.size() > 64)
            return false;

        for (char c : name)
            if (! ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return false;

        return true;
    }

    bool isFile (const std::string& path)
    {
        struct stat info {};
        return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
    }

    /** The cache folder is named after the script's content, so an edited
        script makes every archive anew. */
    std::string scriptHash (const std::string& scriptPath)
    {
        std::ifstream in (scriptPath, std::ios::binary);
        if (! in)
            return {};

        std::stringstream content;
        content << in.rdbuf();

        uint64_t hash = 1469598103934665603ull;    // FNV-1a, 64 bit
        for (unsigned char c : content.str())
        {
            hash ^= c;
            hash *= 1099511628211ull;
        }

        char text[17];
        std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) hash);
        return text;
    }

    /** Large layouts are made only when asked for by name; every other one
        comes with the first request for any of them (one interpreter start). */
    bool isLarge (const std::string& name)
    {
        return name.find ("-large") != std::string::npos;
    }

    /** Archives of earlier versions of the script are never asked for again;
        the large ones would otherwise pile up a gigabyte per edit. */
    void removeStaleCaches (const std::string& cacheRoot, const std::string& currentHash)
    {
        std::error_code error;
        for (auto& entry : std::filesystem::directory_iterator (cacheRoot, error))
        {
            auto name = entry.path().filename().string();
            auto isHashFolder = name.size() == 16 && name.find_first_not_of ("0123456789abcdef") == std::string::npos;

            if (isHashFolder && name != currentHash && entry.is_directory (error))
                std::filesystem::remove_all (entry.path(), error);
        }
    }

    bool runScript (const std::string& script, const std::string& folder, const std::string& name)
    {
        std::string python = WEBSERVICE_PYTHON;
        std::vector<std::string> args { python, script, "--out", folder, isLarge (name) ? name : "--small" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        pid_t child = 0;
        if (::posix_spawn (&child, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return false;

        int status = 0;
        while (::waitpid (child, &status, 0) < 0)
            if (errno != EINTR)
                return false;

        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
}

std::string fixtureArchive (const std::string& name)
{
    using namespace archives_detail;

    if (! isLayoutName (name))
        return {};

    const std::string script = WEBSERVICE_ARCHIVE_SCRIPT;
    auto hash = scriptHash (script);
    if (hash.empty())
        return {};

    auto folder = std::string (WEBSERVICE_ARCHIVE_CACHE) + "/" + hash;
    auto path = folder + "/" + name + ".zip";

    // One maker at a time in this process; other processes are kept apart by
    // the script, which renames finished files into place.
    static std::mutex making;
    std::lock_guard<std::mutex> guard (making);

    if (isFile (path))
        return path;

    auto firstInThisCache = ! std::filesystem::exists (folder);

    if (! runScript (script, folder, name) || ! isFile (path))
        return {};

    if (firstInThisCache)
        removeStaleCaches (WEBSERVICE_ARCHIVE_CACHE, hash);

    return path;
}

} // namespace webservice
