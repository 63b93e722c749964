#pragma once

#include "services/HttpClient.h"

#include <juce_core/juce_core.h>

class AuthManager;
class DownloadManager;

/** The diagnostic report: a plain-text account of the Hub on this computer
    (version and machine, the sound library, what the Hub recorded as
    installed, the log of this run and of the previous one) in a fixed
    layout that users and support both read. Built anew for every show, save
    or send; nothing is cached. */

/** Appends "--- name ---". */
void addReportSection (juce::StringArray& lines, const juce::String& name);

/** Appends two spaces, the label and a colon padded with spaces to 22
    characters, one space and the value, so values line up in column 26. */
void addReportLine (juce::StringArray& lines, const juce::String& label, const juce::String& value);

/** The whole report, lines joined by line feeds, no line feed after the
    last. Reads the sign-in, the library folder, the installed record, the
    log and the file system; never fails (missing sources are reported as
    such). Message thread. Either pointer may be null. */
juce::String buildDiagnosticReport (AuthManager* authManager, DownloadManager* downloadManager);

namespace diagnostic_report
{
/** "Generated:      " time: "14 Dec 2026 2:05:07pm". */
juce::String formatGeneratedTime (juce::Time time);

/** The previous run's log as the report shows it: the text unchanged when it
    has at most 200 lines, else "[earlier lines omitted]" and its last 200
    lines joined by line feeds. Empty for a missing, empty or folder path.
    Reads only the tail of a large file; bytes that are not UTF-8 come out
    as U+FFFD. */
juce::String readPreviousRunText (const juce::File& logFile);

/** Line feeds not already preceded by a carriage return become CR LF;
    existing CR LF pairs and lone CRs stay as they are. */
juce::String withWindowsLineEnds (const juce::String& report);

/** Writes the report (Windows line ends, UTF-8, no byte-order mark) through
    a temporary file that then replaces the target; true only when every
    write, the flush and the replacement succeeded. */
bool writeReportFile (const juce::File& target, const juce::String& report);

/** The temporary copy that "Show Report" opens. */
juce::File getTemporaryReportFile();

/** The dated copy on the Desktop: "QuorvelleHub-report-%Y-%m-%d-%H%M.txt". */
juce::File getDesktopReportFile (juce::Time time);

/** The upload body: {"version", "platform", "email", "report"}. */
juce::String buildUploadBody (const juce::String& report, AuthManager* authManager);

/** POST to the API origin's "/api/support/report.php" with only
    "Content-Type: application/json" (the sign-in token is not sent). */
HttpRequest makeUploadRequest (const juce::String& body);

/** Performs the upload and logs its outcome under "support"; true for a
    2xx answer. Worker thread. */
bool upload (const HttpRequest& request);
} // namespace diagnostic_report
