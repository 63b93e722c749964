/*
 * Builds the plain-text diagnostic report by appending lines to one string array, then offers ways
 * out for it: writing it with Windows line ends through an atomic replace, or wrapping it in a
 * JSON body for an HTTP POST. buildDiagnosticReport calls the section helpers in a fixed order,
 * and each one appends through addReportSection and addReportLine, so every value starts in the
 * same column. The previous run's log is read only from its tail and trimmed to its last lines
 * before it joins the report. upload waits for HttpClient::perform's response, so it holds its
 * calling thread until the request ends.
 */
#include "pages/settings/DiagnosticReport.h"

#include "downloads/DownloadManager.h"
#include "downloads/InstalledRecord.h"
#include "downloads/SoundLibraryInstaller.h"
#include "platform/FileOps.h"
#include "platform/KnownFolders.h"
#include "platform/SystemInfo.h"
#include "platform/Utf8Text.h"
#include "services/AuthManager.h"
#include "services/DataFolders.h"
#include "services/HubLog.h"
#include "services/HubSettings.h"
#include "services/HubVersion.h"

#include <cstring>
#include <string>

namespace diagnostic_report
{
namespace
{
// Width the label and its colon are padded to. With the two leading spaces and the one after,
// values start in column 26. paddedRight never shortens, so a longer label pushes its value right.
constexpr int labelWidth = 22;
// Most lines of the previous log that are kept. A longer log keeps its last 200 behind a marker
// line.
constexpr int previousRunLines = 200;
/** How much of a previous log's end is read at most: far more than 200
    ordinary lines, and a bound for logs of hundreds of megabytes. */
constexpr juce::int64 previousRunTailBytes = 4 * 1024 * 1024;
// Inclusive upper bound for the low-space note. Free sizes from 1 byte up to this value raise it;
// 0 does not.
constexpr juce::int64 smallFreeSpaceLimit = 4294967295LL;

juce::String runningVersion() { return HubVersion::version; }

/** Decodes bytes as UTF-8; anything that is not (and NUL, which would end a
    string) becomes U+FFFD, so a damaged log cannot damage the report. */
juce::String decodeUtf8Leniently (const juce::uint8* data, size_t size)
{
    return platform::Utf8Text::decodeLossy (data, size);
}

/** Splits at CR LF, LF or CR; a text ending in a line break yields one more,
    empty, line. */
juce::StringArray splitLines (const juce::String& text)
{
    juce::StringArray lines;
    auto start = text.getCharPointer();
    // Scans to the next CR, LF or NUL. NUL is the string's end, so the last line is added before
    // the loop stops.
    for (auto p = start;;)
    {
        const auto c = *p;
        if (c != 0 && c != '\r' && c != '\n')
        {
            ++p;
            continue;
        }
        lines.add (juce::String (start, p));
        if (c == 0)
            break;
        ++p;
        // A CR followed directly by LF is one break, so "a\r\nb" yields two lines and not three
        // with an empty one between.
        if (c == '\r' && *p == '\n')
            ++p;
        start = p;
    }
    return lines;
}

int countFilesMatching (const juce::File& folder, const juce::String& extension)
{
    int count = 0;
    // Not recursive and files only, so files in subfolders are not counted. The match is a
    // case-insensitive suffix test, so "A.SPC" counts as a container.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        if (entry.getFile().getFileName().endsWithIgnoreCase (extension))
            ++count;
    }
    return count;
}

void addSoundLibrarySection (juce::StringArray& lines, DownloadManager* downloadManager)
{
    addReportSection (lines, "Sound library");

    // With no download manager the path is built from a default File, and "Chosen by user" reads
    // no.
    const auto libraryRoot = downloadManager != nullptr ? downloadManager->getLibraryFolder() : juce::File();
    const auto instruments = libraryRoot.getChildFile ("SamplerInstruments");
    const bool chosen = downloadManager != nullptr && downloadManager->isLibraryLocationChosen();

    addReportLine (lines, "Location", instruments.getFullPathName());
    addReportLine (lines, "Chosen by user", chosen ? "yes" : "no (default)");

    // A missing folder ends the section early, so counts and free space appear only for a folder
    // that exists.
    if (! instruments.isDirectory())
    {
        addReportLine (lines, "Folder exists", "NO");
        return;
    }
    addReportLine (lines, "Folder exists", "yes");

    const int containers = countFilesMatching (instruments, ".spc");
    const int definitions = countFilesMatching (instruments, ".inst");
    const int presets = countFilesMatching (instruments, ".presets");
    addReportLine (lines, "Containers (.spc)", juce::String (containers));
    addReportLine (lines, "Definitions (.inst)", juce::String (definitions));
    addReportLine (lines, "Presets", juce::String (presets));

    // The container count decides the diagnosis. No containers and no definitions reads as not
    // installed; no containers but some definitions reads as a product without its samples; any
    // container adds no diagnosis.
    if (containers == 0)
        addReportLine (lines, "** DIAGNOSIS **",
                       definitions == 0
                           ? juce::String ("the sound library is not installed.")
                           : juce::String ("definitions present, NO sample containers - the product installed "
                                           "without its sound library. Every instrument will fail with "
                                           "\"Sample Container Not Found\"."));

    // A negative result is clamped to 0, which lies outside the note's range below.
    const auto free = juce::jmax ((juce::int64) 0, platform::FileOps::getFreeSpace (instruments));
    addReportLine (lines, "Free on volume", SoundLibraryInstaller::describeSize (free));
    // For example, 3,000,000,000 bytes free falls within 1..4294967295 and gets the note, while
    // 8,000,000,000 does not.
    if (free >= 1 && free <= smallFreeSpaceLimit)
        addReportLine (lines, "** NOTE **",
                       "under 4GB free. Installing the library needs room for it twice over (extracted, "
                       "then copied into place), so this may not be enough.");
}

void addInstalledSection (juce::StringArray& lines)
{
    addReportSection (lines, "Installed, as the Hub records it");
    const auto installed = InstalledRecord::getInstalledProducts();
    // An empty record still prints a placeholder line, and the data folder line follows it either
    // way.
    if (installed.empty())
        lines.add ("  (nothing recorded)");

    for (const auto& [id, version] : installed)
        lines.add ("  " + (id + ":").paddedRight (' ', labelWidth) + " version " + version);

    addReportLine (lines, "Hub data", getBrandDataFolder().getFullPathName());
}
} // namespace

juce::String formatGeneratedTime (juce::Time time)
{
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // Hours 0..23 become 12-hour values: 0 gives 12 (am), 12 gives 12 (pm) and 13 gives 1 (pm).
    const int hour12 = time.getHours() % 12 == 0 ? 12 : time.getHours() % 12;
    // JUCE months are zero-based, so getMonth indexes the table directly. Minutes and seconds are
    // padded to two digits while day and hour are not, so hour 14, minute 5 and second 7 read
    // "2:05:07pm".
    return juce::String (time.getDayOfMonth()) + " " + months[time.getMonth()] + " " + juce::String (time.getYear())
           + " " + juce::String (hour12) + ":" + juce::String (time.getMinutes()).paddedLeft ('0', 2)
           + ":" + juce::String (time.getSeconds()).paddedLeft ('0', 2)
           + (time.getHours() < 12 ? "am" : "pm");
}

juce::String readPreviousRunText (const juce::File& logFile)
{
    if (! logFile.existsAsFile())
        return {};

    juce::FileInputStream in (logFile);
    if (! in.openedOk())
        return {};

    const auto size = in.getTotalLength();
    // Reads at most the last 4 MB. For a 10 MB log the read starts 6 MB in; a smaller log starts
    // at 0 and is read whole.
    const auto start = juce::jmax ((juce::int64) 0, size - previousRunTailBytes);
    if (! in.setPosition (start))
        return {};

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, size - start);
    auto text = decodeUtf8Leniently (static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize());
    // Empty text, from an empty file or a failed read, leaves the previous-run section out of the
    // report.
    if (text.isEmpty())
        return {};

    auto lines = splitLines (text);
    if (start > 0)
        lines.remove (0);   // read from the middle: only the end of a line, and earlier lines exist
    else if (lines.size() <= previousRunLines)
        return text;        // unchanged, its own line ends included

    // Keeps the last previousRunLines lines, so 250 lines lose 50. A tail read that leaves fewer
    // lines than that loses none, yet still gets the marker, because earlier bytes were skipped.
    lines.removeRange (0, juce::jmax (0, lines.size() - previousRunLines));
    lines.insert (0, "[earlier lines omitted]");
    // Joined with LF, so any CR LF from the log comes out as LF here, unlike the unchanged-text
    // return above.
    return lines.joinIntoString ("\n");
}

juce::String withWindowsLineEnds (const juce::String& report)
{
    // Works on the UTF-8 bytes: CR and LF never occur inside a multi-byte
    // character.
    const auto* in = report.toRawUTF8();
    std::string out;
    // Reserves about one extra byte per eight for the added CRs, plus slack; the string still
    // grows if more are needed.
    out.reserve (report.getNumBytesAsUTF8() + report.getNumBytesAsUTF8() / 8 + 16);
    char previous = 0;
    for (auto* p = in; *p != 0; ++p)
    {
        // Only an LF with no CR before it gains one, so converting text that is already converted
        // changes nothing.
        if (*p == '\n' && previous != '\r')
            out.push_back ('\r');
        out.push_back (*p);
        previous = *p;
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

bool writeReportFile (const juce::File& target, const juce::String& report)
{
    const auto text = withWindowsLineEnds (report);
    const auto* utf8 = text.toRawUTF8();
    // Only the ok flag of the result is kept; any other detail in it is dropped.
    return platform::FileOps::replaceFileAtomically (target, utf8, std::strlen (utf8)).ok;
}

juce::File getTemporaryReportFile()
{
    // A fixed name, so each "Show Report" overwrites the previous copy.
    return platform::KnownFolders::getPrivateTempFolder().getChildFile ("QuorvelleHub-report.txt");
}

juce::File getDesktopReportFile (juce::Time time)
{
    // Minute precision: two saves within one minute target the same file, and the second replaces
    // the first.
    return platform::KnownFolders::getDesktop().getChildFile ("QuorvelleHub-report-" + time.formatted ("%Y-%m-%d-%H%M")
                                                             + ".txt");
}

juce::String buildUploadBody (const juce::String& report, AuthManager* authManager)
{
    // The var takes a reference to the reference-counted object and frees it, so there is no
    // delete.
    auto* body = new juce::DynamicObject();
    body->setProperty ("version", runningVersion());
    body->setProperty ("platform", juce::SystemStats::getOperatingSystemName());
    // Email is sent only while an auth token is present. Signed out, or with no AuthManager, it is
    // an empty string, the same rule as the report's "Signed in" line.
    body->setProperty ("email", authManager != nullptr && authManager->getAuthToken().isNotEmpty()
                                    ? authManager->getUserEmail() : juce::String());
    body->setProperty ("report", report);
    return juce::JSON::toString (juce::var (body));
}

HttpRequest makeUploadRequest (const juce::String& body)
{
    HttpRequest request;
    request.url = HubSettings::getApiOrigin() + "/api/support/report.php";
    request.verb = "POST";
    request.headers = "Content-Type: application/json";
    // The body is the UTF-8 bytes without a terminating NUL.
    request.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    request.connectTimeoutMs = 20000;
    request.maxRedirects = 5;
    return request;
}

bool upload (const HttpRequest& request)
{
    const auto response = HttpClient::perform (request);
    // No connection counts as status 0, so a network failure and a non-2xx answer both log FAILED
    // with the status seen.
    const int status = response.connected ? response.status : 0;
    const bool sent = status >= 200 && status <= 299;
    HubLog::getInstance().write ("support", sent ? juce::String ("diagnostic report sent")
                                                 : "diagnostic report FAILED (status " + juce::String (status) + ")");
    return sent;
}
} // namespace diagnostic_report

//==============================================================================
void addReportSection (juce::StringArray& lines, const juce::String& name)
{
    lines.add ("--- " + name + " ---");
}

void addReportLine (juce::StringArray& lines, const juce::String& label, const juce::String& value)
{
    lines.add ("  " + (label + ":").paddedRight (' ', diagnostic_report::labelWidth) + " " + value);
}

juce::String buildDiagnosticReport (AuthManager* authManager, DownloadManager* downloadManager)
{
    using namespace diagnostic_report;

    juce::StringArray lines;
    lines.add ("=== Quorvelle Hub diagnostic report ===");
    lines.add ("Generated:      " + formatGeneratedTime (juce::Time::getCurrentTime()));
    lines.add ({});

    addReportSection (lines, "Hub");
    addReportLine (lines, "Version", runningVersion());
    addReportLine (lines, "Build", "Release");
    addReportLine (lines, "OS", juce::SystemStats::getOperatingSystemName());
    addReportLine (lines, "Device", HubLog::getPlatformDescription());
    // Bytes are divided down to whole MB and 1 is added, so 17179869184 bytes reads "16385 MB".
    addReportLine (lines, "Memory", juce::String (platform::SystemInfo::getTotalMemoryBytes() / 1048576 + 1) + " MB");
    // The same signed-in test as the upload body, so the report and the body agree on whether an
    // email appears.
    const bool signedIn = authManager != nullptr && authManager->getAuthToken().isNotEmpty();
    addReportLine (lines, "Signed in", signedIn ? authManager->getUserEmail() : juce::String ("no"));
    lines.add ({});

    addSoundLibrarySection (lines, downloadManager);
    lines.add ({});

    addInstalledSection (lines);
    lines.add ({});

    addReportSection (lines, "Activity this run");
    // The current run's log goes in as one entry that may itself hold line breaks.
    lines.add (HubLog::getInstance().getRecentText());

    // The previous-run section appears only when that log yields text; a missing file adds
    // nothing.
    const auto previous = readPreviousRunText (getHubDataFolder().getChildFile ("hub-previous.log"));
    if (previous.isNotEmpty())
    {
        lines.add ({});
        addReportSection (lines, "Activity on the previous run");
        lines.add (previous);
    }

    lines.add ({});
    lines.add ("=== end of report ===");
    return lines.joinIntoString ("\n");
}
