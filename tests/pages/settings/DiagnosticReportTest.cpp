/*
 * Tests for the diagnostic report: the padded line format, the whole report built from an
 * AuthManager and a DownloadManager, the sound-library diagnosis, the small-space note, how the
 * previous run's log is cut to its last lines, how report files are written and named, and the
 * support upload. The ReportTest fixture gives each test its own ScopedFolderRoot and a manager
 * whose SamplerInstruments folder the tests fill or delete; FaultInjection stands in for free
 * space and write limits and is reset after every test. The report is read back through sectionOf
 * and valueOf, which take a section as the lines from its "--- name ---" header to the next empty
 * line and a value as the text from column 26.
 */
#include <gtest/gtest.h>

#include "downloads/DownloadManager.h"
#include "pages/settings/DiagnosticReport.h"
#include "platform/FaultInjection.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "services/AuthManager.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "services/HubVersion.h"
#include "support/MakeFolder.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

using hubtest::ScopedEnvironmentVariable;
using hubtest::ScopedFolderRoot;
using platform::FaultInjection;
using webservice::ScriptedReply;
using webservice::WebServiceFixture;

namespace
{
/** The report's lines between the section named and the next empty line. */
juce::StringArray sectionOf (const juce::String& report, const juce::String& name)
{
    juce::StringArray lines;
    lines.addTokens (report, "\n", "");
    juce::StringArray section;
    // The header has to match the whole line, so a missing section, or a name spelt differently,
    // gives an empty array.
    const int start = lines.indexOf ("--- " + name + " ---");
    if (start < 0)
        return section;
    // Stops at the first empty line, which is the separator between sections; a header on the last
    // line, or one followed at once by a blank, gives an empty section.
    for (int i = start + 1; i < lines.size() && lines[i].isNotEmpty(); ++i)
        section.add (lines[i]);
    return section;
}

// Returns the text from index 25 of the first line that begins with two spaces, the label and a
// colon, so it only gives the value cleanly for labels short enough to be padded; with no such
// line it gives "<missing>".
juce::String valueOf (const juce::StringArray& section, const juce::String& label)
{
    for (const auto& line : section)
        if (line.startsWith ("  " + label + ":"))
            return line.substring (25);
    return "<missing>";
}

// Relies on no real value ever being the text "<missing>".
bool hasLabel (const juce::StringArray& section, const juce::String& label)
{
    return valueOf (section, label) != "<missing>";
}

struct ReportTest : ::testing::Test
{
    // Without the reset, a free space or write limit set by one test would still be in force in
    // the next.
    void TearDown() override { FaultInjection::reset(); }

    juce::File instruments() { return manager.getLibraryFolder().getChildFile ("SamplerInstruments"); }

    // Names may contain subfolders ("sub/deep.spc"), so each file's parent is made first; a failed
    // ASSERT here returns only from addFiles, not from the test.
    void addFiles (const juce::StringArray& names)
    {
        for (const auto& name : names)
        {
            auto file = instruments().getChildFile (name);
            ASSERT_TRUE (hubtest::makeFolder (file.getParentDirectory()));
            ASSERT_TRUE (file.replaceWithText ("x"));
        }
    }

    // Members are built in declaration order, so root exists before auth and manager are
    // constructed and outlives them when the fixture is destroyed.
    ScopedFolderRoot root;
    AuthManager auth;
    DownloadManager manager { &auth };
};
} // namespace

// Padding example: two spaces plus "Containers (.spc)" plus the colon is 20 characters, so five
// spaces follow and the value lands at index 25; a label too long to fit gets just one space after
// its colon.
TEST (DiagnosticReportLines, LabelsArePaddedSoValuesStartInColumn26)
{
    juce::StringArray lines;
    addReportSection (lines, "Hub");
    addReportLine (lines, "Containers (.spc)", "3");
    addReportLine (lines, "OS", "Linux");
    addReportLine (lines, "A label that is far too long", "v");
    addReportLine (lines, "Ünïcödé label", "x");

    EXPECT_EQ (lines[0], "--- Hub ---");
    EXPECT_EQ (lines[1], "  Containers (.spc):     3");
    EXPECT_EQ (lines[1].indexOf ("3"), 25);
    EXPECT_EQ (lines[2].indexOf ("Linux"), 25);
    EXPECT_EQ (lines[3], "  A label that is far too long: v");
    // The accented letters take two bytes each in UTF-8, yet the value still starts at index 25,
    // so the padding counts characters.
    EXPECT_EQ (lines[4].indexOf ("x"), 25);   // counted in characters, not bytes
}

// juce::Time months count from zero, so month 11 is December and month 0 is January; hour 14 shows
// as 2pm, hour 0 as 12am and hour 12 as 12pm.
TEST (DiagnosticReportLines, GeneratedTimeUsesTheTwelveHourClock)
{
    EXPECT_EQ (diagnostic_report::formatGeneratedTime (juce::Time (2026, 11, 4, 14, 5, 7)), "4 Dec 2026 2:05:07pm");
    EXPECT_EQ (diagnostic_report::formatGeneratedTime (juce::Time (2025, 0, 31, 0, 0, 9)), "31 Jan 2025 12:00:09am");
    EXPECT_EQ (diagnostic_report::formatGeneratedTime (juce::Time (2025, 5, 1, 12, 30, 0)), "1 Jun 2025 12:30:00pm");
}

// With nobody signed in and nothing installed, the report still has its title, a Generated line, a
// blank line, the Hub and Installed sections and the closing line, and no newline after that line.
TEST_F (ReportTest, HeaderHubSectionAndEndAreAlwaysThere)
{
    const auto report = buildDiagnosticReport (&auth, &manager);
    juce::StringArray lines;
    lines.addTokens (report, "\n", "");
    EXPECT_EQ (lines[0], "=== Quorvelle Hub diagnostic report ===");
    EXPECT_TRUE (lines[1].startsWith ("Generated:      "));
    EXPECT_EQ (lines[2], "");
    EXPECT_EQ (lines[lines.size() - 1], "=== end of report ===");
    EXPECT_FALSE (report.endsWith ("\n"));

    const auto hub = sectionOf (report, "Hub");
    EXPECT_EQ (valueOf (hub, "Version"), juce::String (HubVersion::version));
    EXPECT_EQ (valueOf (hub, "Build"), "Release");
    EXPECT_EQ (valueOf (hub, "OS"), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (valueOf (hub, "Device"), "Linux (Desktop)");
    EXPECT_TRUE (valueOf (hub, "Memory").endsWith (" MB"));
    EXPECT_EQ (valueOf (hub, "Signed in"), "no");

    const auto installed = sectionOf (report, "Installed, as the Hub records it");
    // Exactly two lines: the "(nothing recorded)" marker and the Hub data folder.
    ASSERT_EQ (installed.size(), 2);
    EXPECT_EQ (installed[0], "  (nothing recorded)");
    EXPECT_EQ (valueOf (installed, "Hub data"), getBrandDataFolder().getFullPathName());
    // No previous log exists here, so that section is left out altogether.
    EXPECT_EQ (sectionOf (report, "Activity on the previous run").size(), 0);
}

TEST_F (ReportTest, SoundLibrarySectionDiagnosesWhatItFinds)
{
    struct Case
    {
        const char* name;
        // The files are created by addFiles after the folder decision, so a non-empty list also
        // creates the folder.
        juce::StringArray files;    // inside SamplerInstruments; empty list: folder made empty
        bool makeFolder;
        const char* containers;
        const char* diagnosis;      // nullptr: no diagnosis line
    };
    // In the installed case only a.spc, B.SPC and sub/deep.spc count, giving 3: the extension
    // matches in any case, subfolders are searched, and the dot-prefixed file is not counted.
    const Case cases[] = {
        { "no folder", {}, false, nullptr, nullptr },
        { "empty folder", {}, true, "0", "the sound library is not installed." },
        { "definitions only", { "Strings.inst", "Brass.INST", "all.presets" }, true, "0",
          "definitions present, NO sample containers - the product installed without its sound library. "
          "Every instrument will fail with \"Sample Container Not Found\"." },
        { "installed", { "a.spc", "B.SPC", ".hidden.spc", "Strings.inst", "sub/deep.spc" }, true, "3", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Deleting the whole library folder makes each case start from nothing, so files from an
        // earlier case are never counted.
        platform::FileOps::deleteTree (manager.getLibraryFolder());
        if (c.makeFolder)
            ASSERT_TRUE (hubtest::makeFolder (instruments()));
        addFiles (c.files);
        // 10 GiB is well above the small-space threshold, so "10.0 GB" is shown and no note
        // appears.
        FaultInjection::setFreeSpace (10LL * 1024 * 1024 * 1024);

        const auto library = sectionOf (buildDiagnosticReport (&auth, &manager), "Sound library");
        EXPECT_EQ (valueOf (library, "Location"), instruments().getFullPathName());
        EXPECT_EQ (valueOf (library, "Chosen by user"), "no (default)");
        EXPECT_EQ (valueOf (library, "Folder exists"), c.makeFolder ? "yes" : "NO");
        // With no folder the section stops after Location, Chosen by user and Folder exists.
        if (c.containers == nullptr)
        {
            EXPECT_EQ (library.size(), 3) << library.joinIntoString ("\n");
            continue;
        }
        EXPECT_EQ (valueOf (library, "Containers (.spc)"), c.containers);
        EXPECT_TRUE (hasLabel (library, "Definitions (.inst)"));
        EXPECT_TRUE (hasLabel (library, "Presets"));
        EXPECT_EQ (valueOf (library, "** DIAGNOSIS **"), c.diagnosis != nullptr ? c.diagnosis : "<missing>");
        EXPECT_EQ (valueOf (library, "Free on volume"), "10.0 GB");
        EXPECT_FALSE (hasLabel (library, "** NOTE **"));
        // Every ordinary line must have its label and colon inside characters 2 to 23, so every
        // label fits its padding; the "** " lines are left out of this check.
        for (const auto& line : library)
            if (! line.startsWith ("  ** "))
                EXPECT_EQ (line.substring (2, 24).trimEnd().getLastCharacter(), ':') << line;
    }

    // Setting the folder to the path it already has still records it as chosen by the user.
    manager.setLibraryFolder (manager.getLibraryFolder());
    EXPECT_EQ (valueOf (sectionOf (buildDiagnosticReport (&auth, &manager), "Sound library"), "Chosen by user"), "yes");
}

// The threshold is 4 GiB, 4294967296 bytes: one byte less still shows the note even though it
// rounds to "4.0 GB", while 0 bytes shows no note; 1536 bytes is 1.5 × 1024, hence "1.5 KB".
TEST_F (ReportTest, TheSmallSpaceNoteAppearsFromOneByteUpToJustUnderFourGigabytes)
{
    ASSERT_TRUE (hubtest::makeFolder (instruments()));
    struct Case { juce::int64 free; const char* text; bool note; };
    const Case cases[] = {
        { 4294967295LL, "4.0 GB", true },
        { 4294967296LL, "4.0 GB", false },
        { 1, "1 byte", true },
        { 0, "0 bytes", false },
        { 1536, "1.5 KB", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.free);
        FaultInjection::setFreeSpace (c.free);
        const auto library = sectionOf (buildDiagnosticReport (&auth, &manager), "Sound library");
        EXPECT_EQ (valueOf (library, "Free on volume"), c.text);
        EXPECT_EQ (hasLabel (library, "** NOTE **"), c.note);
    }
}

// Lines are counted as the pieces between line breaks, including the empty piece after a final
// break; up to 200 the file comes back byte for byte, CRLFs included.
TEST_F (ReportTest, PreviousRunIsShownWholeUpTo200LinesElseItsLast200)
{
    const auto previous = getHubDataFolder().getChildFile ("hub-previous.log");
    ASSERT_TRUE (hubtest::makeFolder (previous.getParentDirectory()));

    auto numbered = [] (int count, const char* end)
    {
        juce::String text;
        for (int i = 1; i <= count; ++i)
            text << "line " << i << end;
        return text;
    };

    // 199 lines and a final break: 200 lines counting the empty last one.
    const auto exactly200 = numbered (199, "\r\n");
    ASSERT_TRUE (previous.replaceWithText (exactly200, false, false, nullptr));
    EXPECT_EQ (diagnostic_report::readPreviousRunText (previous), exactly200);
    // The text sits straight after its header, and a blank line follows it before the closing
    // line.
    EXPECT_TRUE (buildDiagnosticReport (&auth, &manager).contains ("--- Activity on the previous run ---\n" + exactly200 + "\n\n=== end"));

    const auto lines201 = numbered (200, "\n");
    ASSERT_TRUE (previous.replaceWithText (lines201, false, false, nullptr));
    auto cut = diagnostic_report::readPreviousRunText (previous);
    EXPECT_TRUE (cut.startsWith ("[earlier lines omitted]\nline 2\n")) << cut.substring (0, 60);
    EXPECT_TRUE (cut.endsWith ("line 200\n"));

    // Mixed line ends are all line breaks.
    ASSERT_TRUE (previous.replaceWithText (numbered (150, "\r") + numbered (60, "\n"), false, false, nullptr));
    cut = diagnostic_report::readPreviousRunText (previous);
    juce::StringArray shown;
    shown.addTokens (cut, "\n", "");
    EXPECT_EQ (shown.size(), 201);

    // A missing file and an empty file both give the empty string.
    for (const char* empty : { (const char*) "", (const char*) nullptr })
    {
        previous.deleteFile();
        if (empty != nullptr)
            ASSERT_TRUE (previous.replaceWithText (empty));
        EXPECT_EQ (diagnostic_report::readPreviousRunText (previous), "");
    }
    // A folder at the log's path also gives "", and the report then leaves the previous-run
    // section out.
    ASSERT_TRUE (hubtest::makeFolder (previous));
    EXPECT_EQ (diagnostic_report::readPreviousRunText (previous), "");
    EXPECT_FALSE (buildDiagnosticReport (&auth, &manager).contains ("previous run"));
}

TEST_F (ReportTest, AHugeBinaryPreviousLogGivesItsLast200LinesAsValidText)
{
    const auto previous = getHubDataFolder().getChildFile ("hub-previous.log");
    ASSERT_TRUE (hubtest::makeFolder (previous.getParentDirectory()));
    {
        juce::FileOutputStream out (previous);
        ASSERT_TRUE (out.openedOk());
        juce::MemoryBlock block (1024 * 1024);
        // A fixed seed writes the same 40 MB of random bytes on every run; stray line breaks in
        // them fall outside the last 200 pieces.
        juce::Random random (42);
        for (int mb = 0; mb < 40; ++mb)
        {
            random.fillBitsRandomly (block.getData(), block.getSize());
            ASSERT_TRUE (out.write (block.getData(), block.getSize()));
        }
        // Each tail line holds bytes FF FE 00, which must come back as three U+FFFD replacement
        // characters, NUL included.
        static const char damaged[] = { '\xff', '\xfe', '\0' };
        for (int i = 0; i < 250; ++i)
        {
            out << "tail " << i;
            ASSERT_TRUE (out.write (damaged, sizeof (damaged)));
            out << " end\r\n";
        }
    }

    const auto cut = diagnostic_report::readPreviousRunText (previous);
    EXPECT_TRUE (cut.startsWith ("[earlier lines omitted]\n"));
    EXPECT_TRUE (cut.getCharPointer().isValidString (cut.getCharPointer(), (int) cut.getNumBytesAsUTF8()));
    juce::StringArray shown;
    shown.addTokens (cut, "\n", "");
    // 250 tail lines plus the empty end make 251 pieces; keeping the last 200 starts at "tail 51",
    // just after the marker.
    EXPECT_EQ (shown.size(), 201);
    // 199 whole lines and the empty one after the last line break.
    const auto damagedLine = [] (int i) { return "tail " + juce::String (i) + juce::String::fromUTF8 ("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd end"); };
    EXPECT_EQ (shown[1], damagedLine (51));
    EXPECT_EQ (shown[shown.size() - 2], damagedLine (249));
    EXPECT_EQ (shown[shown.size() - 1], "");
}

TEST_F (ReportTest, WrittenFilesEndLinesWithCrLfWithoutDoublingOrAByteOrderMark)
{
    const juce::String report = "first\nalready\r\nlone\rlast";
    // A lone LF gains a CR, an existing CRLF is left single, and a lone CR stays as it is.
    EXPECT_EQ (diagnostic_report::withWindowsLineEnds (report), "first\r\nalready\r\nlone\rlast");

    const auto target = platform::KnownFolders::getDesktop().getChildFile ("r.txt");
    ASSERT_TRUE (diagnostic_report::writeReportFile (target, buildDiagnosticReport (&auth, &manager) + "\nü"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_FALSE (text.startsWith (juce::String::fromUTF8 ("\xef\xbb\xbf")));
    // Checks the raw first byte as well, since a BOM could be dropped when the bytes are turned
    // into a String.
    EXPECT_NE (static_cast<const juce::uint8*> (bytes.getData())[0], 0xef);
    EXPECT_FALSE (text.contains ("\r\r"));
    EXPECT_TRUE (text.contains ("=== end of report ===\r\n"));
    // Every LF in the written file must directly follow a CR.
    int lineFeeds = 0, pairs = 0;
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n')
        {
            ++lineFeeds;
            pairs += (i > 0 && text[i - 1] == '\r') ? 1 : 0;
        }
    EXPECT_EQ (lineFeeds, pairs);
    EXPECT_TRUE (text.endsWith (juce::String::fromUTF8 ("\nü")));
}

// A 100-byte write limit makes the write fail part way; the earlier file must keep its content,
// and the folder must hold only that one file afterwards.
TEST_F (ReportTest, AFailedWriteLeavesNoPartialOrReplacedFile)
{
    const auto target = platform::KnownFolders::getDesktop().getChildFile ("QuorvelleHub-report-x.txt");
    ASSERT_TRUE (hubtest::makeFolder (target.getParentDirectory()));
    ASSERT_TRUE (target.replaceWithText ("earlier report"));

    FaultInjection::setWriteLimit (100);
    EXPECT_FALSE (diagnostic_report::writeReportFile (target, buildDiagnosticReport (&auth, &manager)));
    FaultInjection::reset();
    EXPECT_EQ (target.loadFileAsString(), "earlier report");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // /dev/full is a device file, so a file inside it can't be created and the write reports
    // false.
    EXPECT_FALSE (diagnostic_report::writeReportFile (juce::File ("/dev/full/report.txt"), "x"));
}

TEST (DiagnosticReportFiles, NamesOfTheTemporaryAndDesktopCopies)
{
    ScopedFolderRoot root;
    EXPECT_EQ (diagnostic_report::getTemporaryReportFile(),
               platform::KnownFolders::getPrivateTempFolder().getChildFile ("QuorvelleHub-report.txt"));
    // Month 2 is March, and 16:05 gives the "1605" part of the name.
    EXPECT_EQ (diagnostic_report::getDesktopReportFile (juce::Time (2025, 2, 7, 16, 5, 0)),
               platform::KnownFolders::getDesktop().getChildFile ("QuorvelleHub-report-2025-03-07-1605.txt"));
}

TEST (DiagnosticReportUpload, BodyRequestAndOutcome)
{
    ScopedFolderRoot root;
    WebServiceFixture server;
    ASSERT_TRUE (server.start());
    // Points the Hub's API origin at the local test server for the rest of this test.
    ScopedEnvironmentVariable origin (HubSettings::apiOriginVariable, server.origin().c_str());

    AuthManager auth;
    const auto body = diagnostic_report::buildUploadBody ("line 1\nline 2", &auth);
    const auto parsed = juce::JSON::parse (body);
    EXPECT_EQ (parsed["version"].toString(), juce::String (HubVersion::version));
    EXPECT_EQ (parsed["platform"].toString(), juce::SystemStats::getOperatingSystemName());
    // Nobody is signed in, so the email field is empty.
    EXPECT_EQ (parsed["email"].toString(), "");
    EXPECT_EQ (parsed["report"].toString(), "line 1\nline 2");

    struct Case { int status; bool sent; };
    // 200 and 204 count as sent, 500 does not, and neither does a 302 whose target is a closed
    // port; each case must reach the server exactly once, as JSON, with no authorization header.
    for (auto c : { Case { 200, true }, Case { 204, true }, Case { 500, false }, Case { 302, false } })
    {
        SCOPED_TRACE (c.status);
        server.clearRequests();
        auto reply = ScriptedReply::json (c.status, c.status == 204 ? "" : R"({"success":true})");
        if (c.status == 302)
            reply.redirectTo = "http://127.0.0.1:" + std::to_string (WebServiceFixture::closedPort()) + "/x";
        server.script ("POST", "/api/support/report.php", reply);
        EXPECT_EQ (diagnostic_report::upload (diagnostic_report::makeUploadRequest (body)), c.sent);
        const auto requests = server.requestsTo ("/api/support/report.php");
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].header ("content-type"), "application/json");
        EXPECT_EQ (requests[0].header ("authorization"), "");
        EXPECT_EQ (juce::JSON::parse (juce::String (requests[0].body))["report"].toString(), "line 1\nline 2");
    }

    const auto closed = diagnostic_report::makeUploadRequest (body);
    auto nowhere = closed;
    // A copy of the request sent to a closed port, which fails with status 0.
    nowhere.url = "http://127.0.0.1:" + juce::String (WebServiceFixture::closedPort()) + "/api/support/report.php";
    EXPECT_FALSE (diagnostic_report::upload (nowhere));
    // The log is checked last, so it holds the failures and successes from every case above.
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("[support] diagnostic report FAILED (status 0)"));
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("[support] diagnostic report FAILED (status 500)"));
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("[support] diagnostic report sent"));
}
