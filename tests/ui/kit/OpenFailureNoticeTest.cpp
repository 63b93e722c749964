/*
 * Checks OpenFailureNotice's title and message wording for each Kind with the noProgram cause, and
 * for a folder with the missing cause. A message runs as: what could not be opened, with its first
 * letter capitalised; the reason; advice for noProgram only; then "The address is" for addresses
 * and mail, or "It is at" for files and folders. The last paragraph is left out when the address
 * is empty.
 */
#include "ui/kit/OpenFailureNotice.h"

#include <gtest/gtest.h>

// One wording for every place that opens something: what could not be
// opened, why in plain words, what to do, and where it is; never the
// opener's exit status (that is in the log).
TEST (OpenFailureNotice, SaysWhatAndWhyInPlainWordsForEachKind)
{
    using Kind = OpenFailureNotice::Kind;
    using Cause = platform::Launcher::Failure::Cause;
    // Its detail text contains "exit status", so the final check proves that messageFor leaves the
    // failure's detail out.
    const platform::Launcher::Failure noProgram { Cause::noProgram, "xdg-open ended with exit status 4 (...)" };
    // The detail "it no longer exists" differs from the expected "it is no longer there", so the
    // reason comes from the cause, not from the detail.
    const platform::Launcher::Failure missing { Cause::missing, "it no longer exists" };

    // what is the phrase used in both the title and the message; address is the location shown
    // last; expected is the full message.
    struct Case
    {
        const char* what;
        Kind kind;
        platform::Launcher::Failure failure;
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        { "the account page", Kind::address, noProgram, "https://www.example.com/account/",
          "The account page could not be opened: no program on this computer is set up to open web pages.\n\n"
          "Choose a default web browser in your system settings, then try again.\n\n"
          "The address is https://www.example.com/account/" },
        { "the e-mail address", Kind::mail, noProgram, "mailto:help@example.com",
          "The e-mail address could not be opened: no program on this computer is set up to open e-mail addresses.\n\n"
          "Choose a default e-mail program in your system settings, then try again.\n\n"
          "The address is mailto:help@example.com" },
        { "the diagnostic report", Kind::file, noProgram, "~/report.txt",
          "The diagnostic report could not be opened: no program on this computer is set up to open this kind of file.\n\n"
          "Choose a program for this kind of file in your system settings, then try again.\n\n"
          "It is at ~/report.txt" },
        { "the Hub's data folder", Kind::folder, noProgram, "",
          "The Hub's data folder could not be opened: no program on this computer is set up to open folders.\n\n"
          "Choose a default file manager in your system settings, then try again." },
        { "the folder of \"Brasswick.vst3\"", Kind::folder, missing, "~/VST3",
          "The folder of \"Brasswick.vst3\" could not be opened: it is no longer there.\n\nIt is at ~/VST3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The title keeps what exactly as given, lower case included, after "Couldn't open ".
        EXPECT_EQ (OpenFailureNotice::titleFor (c.what), "Couldn't open " + juce::String (c.what));
        const auto message = OpenFailureNotice::messageFor (c.what, c.kind, c.failure, c.address);
        EXPECT_EQ (message, juce::String (c.expected));
        EXPECT_FALSE (message.contains ("exit status"));
    }
}
