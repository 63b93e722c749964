// The archives that tests and the demo serve: made by Python's zipfile and
// checked here by Python's zipfile and Info-ZIP's unzip, never by the Hub.

#include "support/TestEnvironment.h"

#include <WebServiceFixture.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

// POSIX requires the program to declare environ itself; run passes it so the spawned tool inherits
// this process's environment.
extern char** environ;

using webservice::fixtureArchive;

namespace
{
    // exitCode stays -1 when the pipe or the spawn failed, or when the child did not exit
    // normally, for example when a signal ended it.
    struct Run
    {
        int exitCode = -1;
        std::string output;
    };

    /** Runs a program with an argument vector (no shell) and collects its stdout. */
    Run run (std::vector<std::string> args)
    {
        Run result;
        int pipeEnds[2];
        // Without a pipe nothing can be captured, so the default Run with -1 is returned.
        if (::pipe (pipeEnds) != 0)
            return result;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // In the child, stdout becomes the pipe's write end and the read end is closed.
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
        // stderr goes to /dev/null so the tool's diagnostics cannot mix with the JSON read from
        // stdout.
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        // argv points into the strings of args. args is this function's own copy, so those buffers
        // stay alive through the spawn. The list ends with the null entry that posix_spawnp
        // requires.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        pid_t child = 0;
        // posix_spawnp searches PATH when argv[0] has no slash, which is how "python3" and "unzip"
        // are found.
        auto spawned = ::posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeEnds[1]);

        // The parent closed its own write end just above. Without that, read would never see
        // end-of-file, because the parent would still hold a writer.
        if (spawned == 0)
        {
            char buffer[4096];
            ssize_t n;
            // Everything is read until end-of-file before waitpid. A child whose output fills the
            // pipe would otherwise block, and the wait would never return.
            while ((n = ::read (pipeEnds[0], buffer, sizeof (buffer))) > 0)
                result.output.append (buffer, (size_t) n);

            int status = 0;
            ::waitpid (child, &status, 0);
            // Only a normal exit gives a real code. Any other ending leaves -1, which fails checks
            // for both 0 and non-zero.
            result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }

        ::close (pipeEnds[0]);
        return result;
    }

    /** Debian's interpreter when present: version-manager shims start slowly. */
    std::string python()
    {
        return ::access ("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    }

    std::string inspectScript()
    {
        return hubtest::sourceDir().getChildFile ("tools/fixtures/inspect_archive.py").getFullPathName().toStdString();
    }

    nlohmann::json inspect (const std::string& path)
    {
        // Parsing does not throw: malformed output gives a discarded JSON value, and the failing
        // exit code is reported separately.
        auto result = run ({ python(), inspectScript(), path });
        EXPECT_EQ (result.exitCode, 0) << path;
        return nlohmann::json::parse (result.output, nullptr, false);
    }

    /** Several archives in one interpreter run: descriptions keyed by path. */
    nlohmann::json inspectAll (const std::vector<std::string>& paths)
    {
        // All paths go to one interpreter run, so Python starts once instead of once per archive.
        std::vector<std::string> args { python(), inspectScript() };
        args.insert (args.end(), paths.begin(), paths.end());
        auto result = run (args);
        EXPECT_EQ (result.exitCode, 0);
        return nlohmann::json::parse (result.output, nullptr, false);
    }

    std::vector<std::string> names (const nlohmann::json& description)
    {
        // Returns an empty list when the description has no "names", so lookups fail instead of
        // throwing.
        return description.value ("names", std::vector<std::string>());
    }

    bool contains (const std::vector<std::string>& list, const std::string& item)
    {
        return std::find (list.begin(), list.end(), item) != list.end();
    }
}

TEST (FixtureArchives, GoodLayoutsAreIntactZipArchivesWithTheirEntries)
{
    struct Case { const char* layout; std::vector<std::string> expected; };

    const Case cases[] = {
        { "vst3-deep", { "Some/Deep/Path/Plug.vst3/Contents/x86_64-win/Plug.vst3",
                         "Some/Deep/Path/Plug.vst3/Contents/Resources/moduleinfo.json",
                         "Some/Deep/Path/Plug.vst3/", "Read Me.txt" } },
        { "app-top-level", { "App.exe", "Tools/Helper.exe", "Read Me.txt" } },
        { "brasswick", { "Brasswick.vst3/Contents/x86_64-win/Brasswick.vst3",
                         "Brasswick.vst3/Contents/Resources/moduleinfo.json", "Read Me.txt" } },
        { "quillon-keys", { "Quillon Keys.exe", "Tools/Quillon Keys Tuner.exe", "Read Me.txt" } },
        { "soundlibrary-full", { "Tallowmere Sound Library/SamplerInstruments/Strings.spc",
                                 "Tallowmere Sound Library/SamplerInstruments/Percussion/Timpani.spc",
                                 "Tallowmere Sound Library/SamplerInstruments/Choir.SPC",
                                 "Tallowmere Sound Library/SamplerInstruments/Instruments.json" } },
        { "soundlibrary-patch", { "Tallowmere Patch/SamplerInstruments/Instruments.json",
                                  "Tallowmere Patch/SamplerInstruments/Presets/Legato.preset" } },
        { "sibelius", { "Tallowmere Notation/Sibelius/Tallowmere Sounds.xml",
                        "Tallowmere Notation/Sibelius/Plugins/Tallowmere Tools.plg",
                        "Tallowmere Notation/Sibelius/Tallowmere House Style.lib",
                        "Tallowmere Notation/Sibelius/Tallowmere Manuscript.sib" } },
        { "dorico", { "Tallowmere Notation/Dorico/PlaybackTemplateGenerators/Quorvelle Tallowmere/template.json",
                      "Tallowmere Notation/Dorico/PlaybackTemplateGenerators/Other Vendor/template.json",
                      "Tallowmere Notation/Dorico/PluginPresetLibraries/Quorvelle Tallowmere/Strings.vstpreset",
                      "Tallowmere Notation/Dorico/DefaultLibraryAdditions/Quorvelle Tallowmere/Expression Maps.doricolib" } },
        { "dorico-no-generators", { "Tallowmere Notation/Dorico/PluginPresetLibraries/Quorvelle Tallowmere/Strings.vstpreset" } },
        { "instrument-bundle", { "VST3/Tallowmere.vst3/Contents/x86_64-win/Tallowmere.vst3", "Tallowmere.exe",
                                 "Notation/Sibelius/Plugins/Tallowmere Tools.plg",
                                 "Notation/Dorico/PlaybackTemplateGenerators/Quorvelle Tallowmere/template.json" } },
        { "notation-pack", { "Halvard Notation Pack/Sibelius/Plugins/Tallowmere Tools.plg",
                             "Halvard Notation Pack/Dorico/PlaybackTemplateGenerators/Quorvelle Tallowmere/template.json" } },
        { "readme-only", { "Read Me.txt" } },
        { "windows-backslash", { "Plug-ins\\Brasswick.vst3\\Contents\\x86_64-win\\Brasswick.vst3", "Brasswick.exe",
                                 "Library\\SamplerInstruments\\Brasswick\\Horns.spc" } },
        { "zip64", { "Zip64 Product/Plug64.vst3/Contents/x86_64-win/Plug64.vst3", "App64.exe" } },
    };

    std::vector<std::string> paths;
    for (const auto& c : cases)
    {
        // An empty path means the layout was not made, and nothing later could be checked.
        paths.push_back (fixtureArchive (c.layout));
        ASSERT_FALSE (paths.back().empty()) << c.layout;
    }
    auto descriptions = inspectAll (paths);

    for (const auto& c : cases)
    {
        // The path matches the key used in inspectAll because fixtureArchive returns the same path
        // on repeat calls, as the caching test checks.
        auto path = fixtureArchive (c.layout);
        auto description = descriptions[path];
        // The default false makes a missing "zip" key fail. The script's error text is printed
        // with the layout.
        EXPECT_TRUE (description.value ("zip", false)) << c.layout << ": " << description.value ("error", "");
        // "badEntry" holds the name of a damaged entry, as the bitflip case shows. A good archive
        // must have none.
        EXPECT_TRUE (description["badEntry"].is_null()) << c.layout;
        EXPECT_TRUE (description["symlinks"].empty()) << c.layout;

        for (auto& name : c.expected)
            EXPECT_TRUE (contains (names (description), name)) << c.layout << " lacks " << name;

        // "unzip -t" tests every entry, and -qq silences it. Exit code 0 is the second,
        // independent reader's verdict.
        EXPECT_EQ (run ({ "unzip", "-t", "-qq", path }).exitCode, 0) << c.layout;
    }

    // No container in the patch: that is what makes it a patch.
    for (auto& name : names (descriptions[fixtureArchive ("soundlibrary-patch")]))
        EXPECT_EQ (name.find (".spc"), std::string::npos) << name;
}

TEST (FixtureArchives, Zip64ArchiveCarriesTheZip64EndRecord)
{
    auto description = inspect (fixtureArchive ("zip64"));
    EXPECT_TRUE (description.value ("zip64", false));

    auto plain = inspect (fixtureArchive ("vst3-deep"));
    // Each default is the opposite of the expected value, so a missing "zip64" key fails in both
    // checks.
    EXPECT_FALSE (plain.value ("zip64", true));
}

TEST (FixtureArchives, EmptyArchiveAndHtmlBodyAreNoUsableArchives)
{
    auto empty = inspect (fixtureArchive ("empty"));
    // An empty archive is still a valid zip: true with no names.
    EXPECT_TRUE (empty.value ("zip", false));
    EXPECT_TRUE (names (empty).empty());
    EXPECT_EQ (empty.value ("size", 0), 22);    // the end record alone

    auto htmlPath = fixtureArchive ("html-body");
    auto html = inspect (htmlPath);
    // The default true means a missing "zip" key also fails this check.
    EXPECT_FALSE (html.value ("zip", true));

    std::ifstream in (htmlPath);
    std::stringstream text;
    text << in.rdbuf();
    // rfind with position 0 tests whether the file starts with the doctype, so the body is HTML
    // from its first byte.
    EXPECT_EQ (text.str().rfind ("<!DOCTYPE html>", 0), 0u);
}

TEST (FixtureArchives, HostileLayoutsReallyAreHostile)
{
    std::vector<std::string> paths;
    for (auto* layout : { "hostile-dotdot", "hostile-absolute", "hostile-drive", "hostile-symlink", "truncated", "bitflip" })
    {
        paths.push_back (fixtureArchive (layout));
        ASSERT_FALSE (paths.back().empty()) << layout;
    }
    auto all = inspectAll (paths);
    // Looks up a layout's description by the same path key that inspectAll used.
    auto of = [&all] (const char* layout) { return all[fixtureArchive (layout)]; };

    auto dotdot = names (of ("hostile-dotdot"));
    // The stored entry names must keep their ".." segments, both at the top and after a nested
    // folder.
    EXPECT_TRUE (contains (dotdot, "../quorvelle-fixture-dotdot.txt"));
    EXPECT_TRUE (contains (dotdot, "Nested/../../quorvelle-fixture-dotdot-nested.txt"));

    auto absolute = names (of ("hostile-absolute"));
    EXPECT_TRUE (contains (absolute, "/tmp/quorvelle-fixture-absolute.txt"));

    auto drive = names (of ("hostile-drive"));
    // The backslash and drive letter are stored as one literal name.
    EXPECT_TRUE (contains (drive, "C:\\quorvelle-fixture-drive.txt"));

    auto symlink = of ("hostile-symlink");
    // Exactly one symlink, named "escape", must be present, together with a file entry stored
    // beneath it.
    EXPECT_EQ (symlink["symlinks"], nlohmann::json::array ({ "escape" }));
    EXPECT_TRUE (contains (names (symlink), "escape/quorvelle-fixture-symlink.txt"));

    EXPECT_FALSE (of ("truncated").value ("zip", true));
    // Both readers must reject the truncated archive: Python does not see a zip, and unzip -t
    // exits non-zero.
    EXPECT_NE (run ({ "unzip", "-t", "-qq", fixtureArchive ("truncated") }).exitCode, 0);

    auto flipped = of ("bitflip");
    // The flipped archive still opens as a zip, but exactly the named entry is reported as
    // damaged, and unzip's test fails too.
    EXPECT_TRUE (flipped.value ("zip", false));
    EXPECT_EQ (flipped["badEntry"], "Plug.vst3/Contents/x86_64-win/Plug.vst3");
    EXPECT_NE (run ({ "unzip", "-t", "-qq", fixtureArchive ("bitflip") }).exitCode, 0);
}

TEST (FixtureArchives, ArchivesAreCachedAndOnlyKnownNamesAreMade)
{
    auto first = fixtureArchive ("readme-only");
    ASSERT_FALSE (first.empty());
    // A second call returns the same path, which shows the archive is cached and not made again.
    EXPECT_EQ (fixtureArchive ("readme-only"), first);
    // The archives are made under the build directory.
    EXPECT_NE (first.find (hubtest::binaryDir().getFullPathName().toStdString()), std::string::npos);

    // Each of these names must be refused with an empty path: empty, unknown, a name with "..",
    // the wrong case, and a space.
    for (auto* name : { "", "no-such-layout", "../vst3-deep", "vst3-deep/../x", "VST3-DEEP", "a b" })
        EXPECT_EQ (fixtureArchive (name), "") << name;
}
