// The hub log is created once per process, so every test here that needs a
// fresh log runs its body in a child process of this test program and checks
// the files from outside.
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "support/ChildTestProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace
{
juce::File hubFolder() { return getHubDataFolder(); }

juce::String fileBytes (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block.toString();
}

/** Lines of the file's text split at "\r\n"; the text must end with one.
    One pass over the bytes: the framework's strings count characters from
    their start on every index, which makes splitting a large log by index
    quadratic. */
juce::StringArray fileLines (const juce::String& text)
{
    const auto bytes = text.toStdString();
    juce::StringArray result;
    size_t start = 0;
    while (start < bytes.size())
    {
        const auto end = bytes.find ("\r\n", start);
        if (end == std::string::npos)
        {
            result.add (juce::String::fromUTF8 (bytes.data() + start, (int) (bytes.size() - start)));
            break;
        }
        result.add (juce::String::fromUTF8 (bytes.data() + start, (int) (end - start)));
        start = end + 2;
    }
    return result;
}

int secondsOfDay (const juce::String& hhmmss)
{
    return hhmmss.substring (0, 2).getIntValue() * 3600 + hhmmss.substring (3, 5).getIntValue() * 60
           + hhmmss.substring (6, 8).getIntValue();
}

void expectChildPassed (const hubtest::ChildRun& run)
{
    EXPECT_TRUE (run.passed()) << "child exit code " << run.exitCode << "\n" << run.output;
}

const std::regex linePattern (R"(^(\d\d):(\d\d):(\d\d)  \[([^\]]*)\] (.*)$)");
} // namespace

TEST (HubLog, FirstUseRotatesThePreviousRunAndWritesTheStartLine)
{
    if (hubtest::isChildProcess())
    {
        hubtest::adoptParentFolderRoot();
        HubLog::getInstance().write ("install", "Installed 001 (3 files)");

        // Memory holds the same lines as the file, without "\r\n".
        const auto file = fileBytes (hubFolder().getChildFile ("hub.log"));
        EXPECT_EQ (HubLog::getInstance().getRecentText().replace ("\n", "\r\n") + "\r\n", file);
        EXPECT_EQ (HubLog::getInstance().getLineCount(), 2);

        HubLog::getInstance().write ("catalogue", "two\nlines");
        EXPECT_EQ (HubLog::getInstance().getLineCount(), 3);
        return;
    }

    hubtest::ScopedFolderRoot root;
    hubFolder().createDirectory();
    hubFolder().getChildFile ("hub.log").replaceWithText ("12:00:00  [hub] last run\r\n");
    hubFolder().getChildFile ("hub-previous.log").replaceWithText ("11:00:00  [hub] the run before\r\n");

    const auto before = juce::Time::getCurrentTime();
    const auto run = hubtest::runCurrentTestInChild();
    const auto after = juce::Time::getCurrentTime();
    expectChildPassed (run);

    EXPECT_EQ (fileBytes (hubFolder().getChildFile ("hub-previous.log")), "12:00:00  [hub] last run\r\n");

    const auto text = fileBytes (hubFolder().getChildFile ("hub.log"));
    ASSERT_TRUE (text.endsWith ("\r\n")) << text;
    const auto lines = fileLines (text);
    ASSERT_EQ (lines.size(), 3) << text;

    const juce::String expectedStart = "Quorvelle Hub 0.1.196 starting on " + juce::SystemStats::getOperatingSystemName()
                                       + " (Linux (Desktop))";
    const juce::String expected[][2] = { { "hub", expectedStart },
                                         { "install", "Installed 001 (3 files)" } };

    for (int i = 0; i < 2; ++i)
    {
        std::smatch m;
        const auto line = lines[i].toStdString();
        ASSERT_TRUE (std::regex_match (line, m, linePattern)) << line;
        EXPECT_EQ (juce::String (m[4].str()), expected[i][0]);
        EXPECT_EQ (juce::String (m[5].str()), expected[i][1]);

        // The local time of the call, 24-hour, two digits each.
        const auto seconds = secondsOfDay (juce::String (line.substr (0, 8)));
        const auto lo = secondsOfDay (before.formatted ("%H:%M:%S"));
        const auto hi = secondsOfDay (after.formatted ("%H:%M:%S"));
        if (lo <= hi)  // a run across midnight proves nothing either way
        {
            EXPECT_GE (seconds, lo);
            EXPECT_LE (seconds, hi);
        }
    }

    // A message with a line break is written as it is.
    EXPECT_TRUE (lines[2].endsWith ("  [catalogue] two\nlines")) << text;
}

TEST (HubLog, FirstUseWithoutAnOldLogKeepsTheOlderPreviousLog)
{
    if (hubtest::isChildProcess())
    {
        hubtest::adoptParentFolderRoot();
        HubLog::getInstance().write ("hub", "hello");
        return;
    }

    hubtest::ScopedFolderRoot root;
    hubFolder().createDirectory();
    hubFolder().getChildFile ("hub-previous.log").replaceWithText ("older\r\n");

    expectChildPassed (hubtest::runCurrentTestInChild());

    EXPECT_EQ (fileBytes (hubFolder().getChildFile ("hub-previous.log")), "older\r\n");
    const auto lines = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[1].endsWith ("  [hub] hello"));
}

TEST (HubLog, KeepsTheMostRecent4000LinesInMemoryAndEveryLineInTheFile)
{
    if (hubtest::isChildProcess())
    {
        hubtest::adoptParentFolderRoot();
        auto& log = HubLog::getInstance();   // the start line is line 1

        for (int i = 2; i <= 4000; ++i)
            log.write ("install", "line " + juce::String (i));

        EXPECT_EQ (log.getLineCount(), 4000);
        EXPECT_TRUE (log.getRecentText().substring (8).startsWith ("  [hub] Quorvelle Hub "));
        EXPECT_FALSE (log.getRecentText().startsWith ("["));

        log.write ("install", "line 4001");

        EXPECT_EQ (log.getLineCount(), 4000);
        const auto text = log.getRecentText();
        juce::StringArray lines;
        lines.addTokens (text, "\n", "");
        ASSERT_EQ (lines.size(), 4001);
        EXPECT_EQ (lines[0], "[1 earlier line(s) dropped - the log keeps the most recent 4000]");
        EXPECT_TRUE (lines[1].endsWith ("  [install] line 2")) << lines[1];
        EXPECT_TRUE (lines[4000].endsWith ("  [install] line 4001")) << lines[4000];
        EXPECT_FALSE (text.endsWith ("\n"));

        for (int i = 4002; i <= 4010; ++i)
            log.write ("install", "line " + juce::String (i));
        EXPECT_TRUE (log.getRecentText().startsWith ("[10 earlier line(s) dropped - the log keeps the most recent 4000]\n"));
        EXPECT_EQ (log.getLineCount(), 4000);
        return;
    }

    hubtest::ScopedFolderRoot root;
    expectChildPassed (hubtest::runCurrentTestInChild());

    const auto lines = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));
    ASSERT_EQ (lines.size(), 4010);
    EXPECT_TRUE (lines[0].contains ("  [hub] Quorvelle Hub 0.1.196 starting on "));
    EXPECT_TRUE (lines[4009].endsWith ("  [install] line 4010"));
}

TEST (HubLog, ConcurrentWritersNeverInterleaveAndFileAndMemoryAgree)
{
    if (! hubtest::isChildProcess())
    {
        hubtest::ScopedFolderRoot root;
        expectChildPassed (hubtest::runCurrentTestInChild());
        return;
    }

    hubtest::adoptParentFolderRoot();

    constexpr int numThreads = 8, linesPerThread = 400;
    // Long lines make a torn write visible; 8 * 400 + 1 stays below 4000.
    // The writers also make the log's first use together: the start line
    // must still come first, once.
    const auto padding = juce::String::repeatedString ("x", 300);
    std::atomic<int> ready { 0 };
    std::vector<std::thread> writers;
    for (int t = 0; t < numThreads; ++t)
        writers.emplace_back ([t, &padding, &ready]
        {
            ++ready;
            while (ready.load() < numThreads) {}
            for (int i = 0; i < linesPerThread; ++i)
                HubLog::getInstance().write ("install", "writer " + juce::String (t) + " line " + juce::String (i) + " " + padding);
        });
    for (auto& w : writers)
        w.join();

    auto& log = HubLog::getInstance();

    juce::StringArray memory;
    memory.addTokens (log.getRecentText(), "\n", "");
    const auto file = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));

    ASSERT_EQ (memory.size(), numThreads * linesPerThread + 1);
    ASSERT_EQ (file.size(), memory.size());
    EXPECT_EQ (file, memory);   // same lines, same order

    EXPECT_TRUE (memory[0].substring (8).startsWith ("  [hub] Quorvelle Hub 0.1.196 starting on ")) << memory[0];

    std::set<std::string> seen;
    std::map<int, int> nextPerWriter;
    const std::regex writerLine (R"(^\d\d:\d\d:\d\d  \[install\] writer (\d) line (\d+) x{300}$)");
    for (int i = 1; i < memory.size(); ++i)
    {
        const auto line = memory[i].toStdString();
        std::smatch m;
        ASSERT_TRUE (std::regex_match (line, m, writerLine)) << line;
        const auto body = line.substr (8);
        EXPECT_TRUE (seen.insert (body).second) << "twice: " << line;
        const int writer = std::stoi (m[1].str()), index = std::stoi (m[2].str());
        EXPECT_EQ (index, nextPerWriter[writer]) << line;   // each writer's lines in its own order
        nextPerWriter[writer] = index + 1;
    }
    for (int t = 0; t < numThreads; ++t)
        EXPECT_EQ (nextPerWriter[t], linesPerThread);
}

TEST (HubLog, UnopenableFileLeavesTheLogInMemory)
{
    if (hubtest::isChildProcess())
    {
        hubtest::adoptParentFolderRoot();
        auto& log = HubLog::getInstance();
        log.write ("support", "report built");

        EXPECT_EQ (log.getLineCount(), 2);
        const auto text = log.getRecentText();
        EXPECT_TRUE (text.contains ("  [hub] Quorvelle Hub 0.1.196 starting on "));
        EXPECT_TRUE (text.endsWith ("  [support] report built"));
        return;
    }

    hubtest::ScopedFolderRoot root;
    // "hub.log" is a folder: it is neither rotated nor opened.
    hubFolder().getChildFile ("hub.log").getChildFile ("inside").createDirectory();

    expectChildPassed (hubtest::runCurrentTestInChild());

    EXPECT_TRUE (hubFolder().getChildFile ("hub.log").isDirectory());
    EXPECT_TRUE (hubFolder().getChildFile ("hub.log").getChildFile ("inside").isDirectory());
    EXPECT_FALSE (hubFolder().getChildFile ("hub-previous.log").exists());
}

TEST (HubLog, FailedRotationAppendsToTheOldLog)
{
    if (hubtest::isChildProcess())
    {
        hubtest::adoptParentFolderRoot();
        HubLog::getInstance().write ("hub", "new run");
        return;
    }

    hubtest::ScopedFolderRoot root;
    hubFolder().createDirectory();
    hubFolder().getChildFile ("hub.log").replaceWithText ("12:00:00  [hub] last run\r\n");
    // A folder with content in the way of the rotation: neither deleted nor replaced.
    hubFolder().getChildFile ("hub-previous.log").createDirectory();
    ASSERT_TRUE (hubFolder().getChildFile ("hub-previous.log").getChildFile ("keep").replaceWithText ("x"));

    expectChildPassed (hubtest::runCurrentTestInChild());

    const auto lines = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0], "12:00:00  [hub] last run");
    EXPECT_TRUE (lines[1].contains ("  [hub] Quorvelle Hub "));
    EXPECT_TRUE (lines[2].endsWith ("  [hub] new run"));
    EXPECT_TRUE (hubFolder().getChildFile ("hub-previous.log").getChildFile ("keep").existsAsFile());
}
