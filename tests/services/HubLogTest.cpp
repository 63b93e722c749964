// The hub log is created once per process, so every test here that needs a
// fresh log runs its body in a child process of this test program and checks
// the files from outside.
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "support/ChildTestProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Both log files sit directly in this folder: hub.log for the current run and hub-previous.log for
// the one before.
juce::File hubFolder() { return getHubDataFolder(); }

// A missing or unreadable file gives an empty string, since the result of loadFileAsData is not
// checked.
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
    // "a\r\nb\r\n" gives "a" and "b"; a trailing piece without "\r\n" is still kept as a last
    // line, an empty text gives no lines, and a lone "\n" stays inside its line.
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

// Expects "hh:mm:ss"; "12:34:56" gives 12 * 3600 + 34 * 60 + 56 = 45296.
int secondsOfDay (const juce::String& hhmmss)
{
    return hhmmss.substring (0, 2).getIntValue() * 3600 + hhmmss.substring (3, 5).getIntValue() * 60
           + hhmmss.substring (6, 8).getIntValue();
}

// On failure, the child's exit code and output are printed, so its own failure messages appear in
// the parent's report.
void expectChildPassed (const hubtest::ChildRun& run)
{
    EXPECT_TRUE (run.passed()) << "child exit code " << run.exitCode << "\n" << run.output;
}

// Groups 1 to 3 are the time, 4 is the category and 5 is the message, with two spaces between time
// and bracket; in std::regex "." does not match a line break, so a line holding "\n" cannot match.
const std::regex linePattern (R"(^(\d\d):(\d\d):(\d\d)  \[([^\]]*)\] (.*)$)");
} // namespace

TEST (HubLog, FirstUseRotatesThePreviousRunAndWritesTheStartLine)
{
    // The same body runs twice: in the child it uses the log, and in the parent it prepares files
    // before the run and checks them after.
    if (hubtest::isChildProcess())
    {
        // Takes over the parent's folder root, so the child's log lands where the parent looks.
        hubtest::adoptParentFolderRoot();
        HubLog::getInstance().write ("install", "Installed 001 (3 files)");

        // Memory holds the same lines as the file, without "\r\n".
        const auto file = fileBytes (hubFolder().getChildFile ("hub.log"));
        // Memory joins lines with "\n" and has no trailing break, while the file ends each line
        // with "\r\n".
        EXPECT_EQ (HubLog::getInstance().getRecentText().replace ("\n", "\r\n") + "\r\n", file);
        // The start line plus the one line written.
        EXPECT_EQ (HubLog::getInstance().getLineCount(), 2);

        HubLog::getInstance().write ("catalogue", "two\nlines");
        // A message with a line break still counts as one line.
        EXPECT_EQ (HubLog::getInstance().getLineCount(), 3);
        return;
    }

    hubtest::ScopedFolderRoot root;
    hubFolder().createDirectory();
    // Both files exist, so the rotation must replace the older previous log with the last run's
    // log.
    hubFolder().getChildFile ("hub.log").replaceWithText ("12:00:00  [hub] last run\r\n");
    hubFolder().getChildFile ("hub-previous.log").replaceWithText ("11:00:00  [hub] the run before\r\n");

    // The two times bracket the whole child run, and each stamp must fall between them.
    const auto before = juce::Time::getCurrentTime();
    const auto run = hubtest::runCurrentTestInChild();
    const auto after = juce::Time::getCurrentTime();
    expectChildPassed (run);

    // The run before is gone: only one previous log is kept.
    EXPECT_EQ (fileBytes (hubFolder().getChildFile ("hub-previous.log")), "12:00:00  [hub] last run\r\n");

    const auto text = fileBytes (hubFolder().getChildFile ("hub.log"));
    ASSERT_TRUE (text.endsWith ("\r\n")) << text;
    const auto lines = fileLines (text);
    ASSERT_EQ (lines.size(), 3) << text;

    const juce::String expectedStart = "Quorvelle Hub 0.1.196 starting on " + juce::SystemStats::getOperatingSystemName()
                                       + " (Linux (Desktop))";
    const juce::String expected[][2] = { { "hub", expectedStart },
                                         { "install", "Installed 001 (3 files)" } };

    // Only the first two lines are matched against the pattern, because the third contains a line
    // break.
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
    // There is no hub.log, so nothing is rotated and hub-previous.log stays untouched.
    hubFolder().getChildFile ("hub-previous.log").replaceWithText ("older\r\n");

    expectChildPassed (hubtest::runCurrentTestInChild());

    EXPECT_EQ (fileBytes (hubFolder().getChildFile ("hub-previous.log")), "older\r\n");
    const auto lines = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));
    // The start line and "hello".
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
        // substring (8) skips the time; the start line still comes first, with no dropped-lines
        // notice before it.
        EXPECT_TRUE (log.getRecentText().substring (8).startsWith ("  [hub] Quorvelle Hub "));
        EXPECT_FALSE (log.getRecentText().startsWith ("["));

        log.write ("install", "line 4001");

        // One line over the limit: the oldest line goes and the count stays 4000, while an
        // uncounted notice line is put in front, hence 4001 pieces.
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
    // The file keeps every line, the start line plus 4009 written, whatever memory dropped.
    ASSERT_EQ (lines.size(), 4010);
    EXPECT_TRUE (lines[0].contains ("  [hub] Quorvelle Hub 0.1.196 starting on "));
    EXPECT_TRUE (lines[4009].endsWith ("  [install] line 4010"));
}

TEST (HubLog, ConcurrentWritersNeverInterleaveAndFileAndMemoryAgree)
{
    // Here the parent only runs the child; every check happens in the child, where threads write
    // to a log not yet used.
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
    // Each thread counts itself in and spins until all have, so the first writes, and with them
    // the log's first use, happen together.
    std::atomic<int> ready { 0 };
    std::vector<std::thread> writers;
    for (int t = 0; t < numThreads; ++t)
        writers.emplace_back ([t, &padding, &ready]
        {
            ++ready;
            while (ready.load() < numThreads) {}
            // Each line differs by writer and index, so none is folded into a repeat count.
            for (int i = 0; i < linesPerThread; ++i)
                HubLog::getInstance().write ("install", "writer " + juce::String (t) + " line " + juce::String (i) + " " + padding);
        });
    for (auto& w : writers)
        w.join();

    auto& log = HubLog::getInstance();

    juce::StringArray memory;
    memory.addTokens (log.getRecentText(), "\n", "");
    const auto file = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));

    // 3201 lines, the start line plus every write, with none dropped.
    ASSERT_EQ (memory.size(), numThreads * linesPerThread + 1);
    ASSERT_EQ (file.size(), memory.size());
    EXPECT_EQ (file, memory);   // same lines, same order

    EXPECT_TRUE (memory[0].substring (8).startsWith ("  [hub] Quorvelle Hub 0.1.196 starting on ")) << memory[0];

    std::set<std::string> seen;
    std::map<int, int> nextPerWriter;
    // The writer number is one digit, which holds for 8 threads.
    const std::regex writerLine (R"(^\d\d:\d\d:\d\d  \[install\] writer (\d) line (\d+) x{300}$)");
    for (int i = 1; i < memory.size(); ++i)
    {
        const auto line = memory[i].toStdString();
        std::smatch m;
        ASSERT_TRUE (std::regex_match (line, m, writerLine)) << line;
        // Without its time, the body is unique per writer and index, so a line written twice shows
        // up whatever its stamps.
        const auto body = line.substr (8);
        EXPECT_TRUE (seen.insert (body).second) << "twice: " << line;
        const int writer = std::stoi (m[1].str()), index = std::stoi (m[2].str());
        // Different writers' lines may mix, but each writer's indices must run 0, 1, 2 and so on
        // in order.
        EXPECT_EQ (index, nextPerWriter[writer]) << line;   // each writer's lines in its own order
        nextPerWriter[writer] = index + 1;
    }
    // Each writer's next expected index reached 400, so all of its lines arrived.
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

        // Both the start line and the written line are still counted in memory.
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

    // The folder and its content stay; as there was no file to rotate, no previous log appears.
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

    // With the move refused, the new start line and message follow the old run's line in the same
    // file.
    const auto lines = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0], "12:00:00  [hub] last run");
    EXPECT_TRUE (lines[1].contains ("  [hub] Quorvelle Hub "));
    EXPECT_TRUE (lines[2].endsWith ("  [hub] new run"));
    EXPECT_TRUE (hubFolder().getChildFile ("hub-previous.log").getChildFile ("keep").existsAsFile());
}

TEST (HubLog, ALineGivenAgainIsWrittenOnceAndItsCountFollows)
{
    const juce::String a = "Product page: refused a navigation to foo: (no click of its own)";
    const juce::String b = "Product page: refused a new window to http://127.0.0.1/opened (no click of its own)";
    if (hubtest::isChildProcess())
    {
        hubtest::adoptParentFolderRoot();
        HubLog::setRepeatWindowForTesting (HubLog::repeatWindowMs);
        auto& log = HubLog::getInstance();
        // The first a is written; the other 999 are only counted.
        for (int i = 0; i < 1000; ++i)
            log.write ("hub", a);
        // b is new and written, but it does not end a's count: the 5 further a's join it, giving
        // 999 + 5 = 1004.
        log.write ("hub", b);
        for (int i = 0; i < 5; ++i)
            log.write ("hub", a);
        log.write ("install", a);        // another category is another line
        log.write ("hub", b, 250);       // counted elsewhere already
        // The start line, a, b and the install category's a; counted repeats are not lines yet.
        EXPECT_EQ (log.getLineCount(), 4);

        // Writes both pending counts, a's 1004 and b's 250, as two lines.
        log.flushRepeats();
        EXPECT_EQ (log.getLineCount(), 6);
        // Given again after its count: counted again, written at exit.
        log.write ("hub", a);
        log.write ("hub", a);
        // The two later a's are counted but not written; their count becomes the seventh file line
        // only at exit.
        EXPECT_EQ (log.getLineCount(), 6);
        return;
    }

    hubtest::ScopedFolderRoot root;
    expectChildPassed (hubtest::runCurrentTestInChild());

    const auto lines = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));
    const juce::String expected[] = { "[hub] Quorvelle Hub 0.1.196 starting on",
                                      "[hub] " + a,
                                      "[hub] " + b,
                                      "[install] " + a,
                                      "[hub] " + a + " (repeated 1,004 times)",
                                      "[hub] " + b + " (repeated 250 times)",
                                      "[hub] " + a + " (repeated 2 times)" };
    // On failure, all lines are dumped to show what was written.
    ASSERT_EQ (lines.size(), (int) std::size (expected)) << lines.joinIntoString ("\n");
    // A count's span ends the count when its repeats crossed a second.
    const std::regex until (" until \\d\\d:\\d\\d:\\d\\d\\)$");
    for (int i = 0; i < lines.size(); ++i)
    {
        EXPECT_TRUE (std::regex_match (lines[i].toStdString(), linePattern)) << lines[i];
        // substring (10) drops the time and its two spaces, and removing " until hh:mm:ss" makes
        // the check independent of timing; only the start line is checked by prefix.
        const auto text = juce::String (std::regex_replace (lines[i].substring (10).toStdString(), until, ")"));
        EXPECT_TRUE (i == 0 ? text.startsWith (expected[i]) : text == expected[i]) << lines[i];
    }
}

TEST (HubLog, ACountStandsUnderTheTimeOfTheFirstRepeatAndSaysUntilWhenTheLastOne)
{
    if (! hubtest::isChildProcess())
    {
        hubtest::ScopedFolderRoot root;
        expectChildPassed (hubtest::runCurrentTestInChild());
        return;
    }

    hubtest::adoptParentFolderRoot();
    auto& log = HubLog::getInstance();
    log.setRepeatWindowForTesting (HubLog::repeatWindowMs);

    // The seconds a write can be stamped with: those of the clock just
    // before and just after it.
    auto secondsAround = [] (const std::function<void()>& write)
    {
        const auto before = juce::Time::getCurrentTime().formatted ("%H:%M:%S");
        write();
        const auto after = juce::Time::getCurrentTime().formatted ("%H:%M:%S");
        return std::set<juce::String> { before, after };
    };

    const juce::String message = "Product page: refused a download (no click of its own)";
    // Written as a line; the next three calls are repeats of it.
    log.write ("hub", message);
    // More than a second between repeats makes the stamps differ, so the count says "until".
    juce::Thread::sleep (1100);
    const auto first = secondsAround ([&] { log.write ("hub", message); });
    juce::Thread::sleep (1100);
    log.write ("hub", message);
    juce::Thread::sleep (1100);
    const auto last = secondsAround ([&] { log.write ("hub", message); });
    log.flushRepeats();

    const auto lines = fileLines (fileBytes (hubFolder().getChildFile ("hub.log")));
    // The start line, the message itself, and the count line.
    ASSERT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
    const auto count = lines[2];
    const auto stamp = count.substring (0, 8);
    // The text between " until " and the final ")".
    const auto untilTime = count.fromLastOccurrenceOf (" until ", false, false).dropLastCharacters (1);
    EXPECT_EQ (count.substring (8), "  [hub] " + message + " (repeated 3 times until " + untilTime + ")");
    // The stamp must be a second seen around the first repeat's write, not the time of the flush.
    EXPECT_TRUE (first.count (stamp) == 1) << count;
    EXPECT_TRUE (last.count (untilTime) == 1) << count;
    // Written after the last repeat, yet stamped with the first one's time.
    EXPECT_LT (secondsOfDay (stamp), secondsOfDay (untilTime)) << count;
    EXPECT_LT (secondsOfDay (lines[1].substring (0, 8)), secondsOfDay (untilTime));
}

TEST (HubLog, ACountIsWrittenByItselfOnceItsTimeHasPassed)
{
    if (! hubtest::isChildProcess())
    {
        hubtest::ScopedFolderRoot root;
        expectChildPassed (hubtest::runCurrentTestInChild());
        return;
    }

    hubtest::adoptParentFolderRoot();
    auto& log = HubLog::getInstance();
    // A 300 ms window, so the count comes due quickly.
    log.setRepeatWindowForTesting (300);
    log.write ("hub", "again");
    log.write ("hub", "again");
    // One line and two counted repeats.
    log.write ("hub", "again");

    // Nothing else is written meanwhile: the count goes out on its own.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return log.getLineCount() == 3; }));
    // Both repeats within a moment (or a second apart at most).
    const std::regex count (".*  \\[hub\\] again \\(repeated 2 times( until \\d\\d:\\d\\d:\\d\\d)?\\)(\r\n)?$");
    // The last line, in memory and then in the file, is the count.
    EXPECT_TRUE (std::regex_match (log.getRecentText().fromLastOccurrenceOf ("\n", false, false).toStdString(), count))
        << log.getRecentText();
    EXPECT_TRUE (std::regex_match (fileLines (fileBytes (hubFolder().getChildFile ("hub.log"))).strings.getLast().toStdString(), count));

    // Not given again within its time (the clock, not the machine, decides):
    // the next one is written as new.
    juce::Thread::sleep (700);
    log.write ("hub", "again");
    // Written as a plain line with no count, because the window has passed since the count went
    // out.
    EXPECT_TRUE (log.getRecentText().endsWith ("  [hub] again")) << log.getRecentText();
}

TEST (HubLog, AFullLogMovesToThePreviousFileAndGoesOnInANewOne)
{
    if (hubtest::isChildProcess())
    {
        hubtest::adoptParentFolderRoot();
        // Different lines (repeats would be counted), 200 bytes each with the time.
        const auto padding = juce::String::repeatedString ("x", 160);
        // 25000 lines of about 200 bytes come to about 5 MB, above the 4 MiB the notice names, so
        // the test expects exactly one move.
        for (int i = 0; i < 25000; ++i)
            HubLog::getInstance().write ("install", "line " + juce::String (i).paddedLeft ('0', 6) + " " + padding);
        return;
    }

    hubtest::ScopedFolderRoot root;
    hubFolder().createDirectory();
    // hub.log does not exist at start, so this file survives the start, and the full log's move
    // must then replace it.
    hubFolder().getChildFile ("hub-previous.log").replaceWithText ("11:00:00  [hub] the run before\r\n");
    expectChildPassed (hubtest::runCurrentTestInChild());

    const auto previous = hubFolder().getChildFile ("hub-previous.log");
    const auto current = hubFolder().getChildFile ("hub.log");
    EXPECT_LE (previous.getSize(), HubLog::maxFileBytes);
    // The moved file stays at or under maxFileBytes and within 300 bytes of it, so the move comes
    // within about a line of the limit.
    EXPECT_GT (previous.getSize(), HubLog::maxFileBytes - 300);
    EXPECT_LE (current.getSize(), HubLog::maxFileBytes);

    // Every line once, in order, across the two files; the new file says where the rest went.
    const auto before = fileLines (fileBytes (previous));
    const auto after = fileLines (fileBytes (current));
    ASSERT_FALSE (after.isEmpty());
    EXPECT_TRUE (after[0].endsWith ("  [hub] The log reached 4 MiB; its earlier lines are in hub-previous.log")) << after[0];
    EXPECT_TRUE (before[0].contains ("  [hub] Quorvelle Hub 0.1.196 starting on ")) << before[0];
    int next = 0;
    // Walks both files as one sequence, the moved one first.
    for (const auto* part : { &before, &after })
        for (int i = 0; i < part->size(); ++i)
        {
            // Lines tagged [hub], the start line and the move notice, are skipped; install lines
            // must run from 000000 to 024999 with no gap or repeat.
            if ((*part)[i].contains ("[hub] "))
                continue;
            ASSERT_TRUE ((*part)[i].contains ("  [install] line " + juce::String (next).paddedLeft ('0', 6) + " "))
                << (*part)[i];
            ++next;
        }
    // All 25000 were found, so no line was lost at the move.
    EXPECT_EQ (next, 25000);
}
