#include <gtest/gtest.h>

#include "UpdateTestSupport.h"
#include "WebServiceFixture.h"
#include "platform/FaultInjection.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateFiles.h"
#include "update/SelfUpdateSwap.h"
#include "update/SelfUpdateScript.h"
#include "platform/FileOps.h"

#include <functional>
#include <unistd.h>

using platform::FaultInjection;
using webservice::ScriptedReply;
using webservice::WebServiceFixture;
using namespace updatetest;

namespace
{

struct ProgressRecord
{
    double fraction;
    juce::int64 received, total;
};

} // namespace

//==============================================================================
TEST (SelfUpdateDownload, AcceptsOnlyAWhole200ReplyWrittenCompletely)
{
    hubtest::ScopedFolderRoot root;
    WebServiceFixture server;
    ASSERT_TRUE (server.start());

    const auto served = root.getRoot().getChildFile ("served.zip");
    juce::MemoryBlock bytes (300000);
    juce::Random (7).fillBitsRandomly (bytes.getData(), bytes.getSize());
    served.replaceWithData (bytes.getData(), bytes.getSize());

    auto fileReply = [&]
    {
        ScriptedReply r;
        r.bodyFile = served.getFullPathName().toStdString();
        return r;
    };

    struct Case
    {
        const char* name;
        std::function<ScriptedReply()> reply;
        std::function<void()> fault;
        SelfUpdate::DownloadOutcome::Result result;
        const char* text;
        bool fileKept;
        bool closedPort = false;
    };

    using R = SelfUpdate::DownloadOutcome::Result;
    const std::vector<Case> cases {
        { "whole reply with its length", fileReply, {}, R::downloaded, "", true },
        { "whole reply without a length", [&] { auto r = fileReply(); r.length = ScriptedReply::Length::absent; return r; },
          {}, R::downloaded, "", true },
        { "redirected to the file", [&] { ScriptedReply r; r.redirectTo = server.origin() + "/real.zip"; return r; },
          {}, R::downloaded, "", true },
        { "cut short", [&] { auto r = fileReply(); r.truncateAfter = 100000; return r; },
          {}, R::failed, SelfUpdate::incompleteText, true },
        { "announced longer than sent", [&] { auto r = fileReply(); r.length = ScriptedReply::Length::wrong;
                                              r.announcedLength = 400000; return r; },
          {}, R::failed, SelfUpdate::incompleteText, true },
        { "not found page", [] { return ScriptedReply::text (404, "<html>Not here</html>", "text/html"); },
          {}, R::failed, SelfUpdate::cannotReachText, false },
        { "server error page", [] { return ScriptedReply::text (500, "<html>Oops</html>", "text/html"); },
          {}, R::failed, SelfUpdate::cannotReachText, false },
        { "disk full", fileReply, [] { FaultInjection::setWriteLimit (70000); },
          R::failed, SelfUpdate::cannotWriteText, false },
        { "no server", fileReply, {}, R::failed, SelfUpdate::cannotReachText, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FaultInjection::reset();
        server.script ("GET", "/update.zip", c.reply());
        server.script ("GET", "/real.zip", fileReply());
        if (c.fault)
            c.fault();

        const auto target = root.getRoot().getChildFile ("Temp/QuorvelleHub-update.zip");
        target.getParentDirectory().createDirectory();
        target.replaceWithText ("an older download");

        std::vector<ProgressRecord> progress;
        std::atomic<bool> cancel { false };
        const auto url = c.closedPort ? "http://127.0.0.1:" + juce::String (WebServiceFixture::closedPort()) + "/update.zip"
                                      : juce::String (server.origin() + "/update.zip");
        const auto outcome = SelfUpdate::download (url, target, cancel,
                                                   [&] (double f, juce::int64 r, juce::int64 t) { progress.push_back ({ f, r, t }); });
        FaultInjection::reset();

        EXPECT_EQ (outcome.result, c.result);
        EXPECT_EQ (outcome.failureText, juce::String (c.text));
        EXPECT_EQ (target.existsAsFile(), c.fileKept);

        if (c.result == R::downloaded)
        {
            juce::MemoryBlock got;
            target.loadFileAsData (got);
            EXPECT_EQ (got, bytes);
            ASSERT_FALSE (progress.empty());
            EXPECT_EQ (progress.back().received, (juce::int64) bytes.getSize());
            const bool lengthKnown = progress.back().total > 0;
            EXPECT_DOUBLE_EQ (progress.back().fraction, lengthKnown ? 1.0 : 0.0);
        }
    }
}

TEST (SelfUpdateDownload, TheLogShowsAddressesWithoutCredentials)
{
    const std::pair<const char*, const char*> cases[] {
        { "https://hub.quorvelle.com/files/QuorvelleHub-0.2.0.zip", "https://hub.quorvelle.com/files/QuorvelleHub-0.2.0.zip" },
        { "https://cdn.example.com/u.zip?token=s3cret&x=1", "https://cdn.example.com/u.zip" },
        { "https://ann:pa55@cdn.example.com:8443/u.zip#frag", "https://cdn.example.com:8443/u.zip" },
        { "https://a@b@cdn.example.com?sig=s3cret", "https://cdn.example.com" },
        { "http://127.0.0.1:45457/files/x.zip?X-Amz-Signature=s3cret", "http://127.0.0.1:45457/files/x.zip" },
        { "/files/x.zip?token=s3cret", "/files/x.zip" },
    };
    for (const auto& [address, shown] : cases)
        EXPECT_EQ (SelfUpdate::addressForLog (address), juce::String (shown)) << address;
}

TEST (SelfUpdateDownload, ACancelledDownloadStopsAndKeepsWhatArrived)
{
    hubtest::ScopedFolderRoot root;
    WebServiceFixture server;
    ASSERT_TRUE (server.start());

    ScriptedReply slow = ScriptedReply::text (200, std::string (200000, 'z'), "application/zip");
    slow.trickleChunkBytes = 1000;
    slow.trickleDelay = std::chrono::milliseconds (20);
    server.script ("GET", "/update.zip", slow);

    const auto target = root.getRoot().getChildFile ("QuorvelleHub-update.zip");
    std::atomic<bool> cancel { false };
    const auto outcome = SelfUpdate::download (juce::String (server.origin() + "/update.zip"), target, cancel,
                                               [&] (double, juce::int64 received, juce::int64) { if (received >= 3000) cancel = true; });

    EXPECT_EQ (outcome.result, SelfUpdate::DownloadOutcome::Result::cancelled);
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_LT (target.getSize(), 200000);
}

//==============================================================================
namespace
{

enum class Expect { script, manual, rejected, cancelled };

struct InstallCase
{
    const char* name;
    /** Makes the archive in the hub's temporary folder; may change the world. */
    std::function<void (InstalledHub&, const juce::File& work)> prepare;
    Expect expected;
    juce::String newFolderRelative;   // for Expect::script: where the program was found
    bool cancel = false;
};

void zipBuild (InstalledHub& hub, const juce::File& work)
{
    ASSERT_TRUE (hubtest::zipFolder (work, hub.archive()));
}

} // namespace

class SelfUpdateInstall : public ::testing::Test
{
protected:
    void SetUp() override { FaultInjection::reset(); }
    void TearDown() override { FaultInjection::reset(); }
};

TEST_F (SelfUpdateInstall, OnlyAFullySignedBuildOfThePublisherIsHandedToTheScript)
{
    const std::vector<InstallCase> cases {
        { "signed build in a subfolder",
          [] (InstalledHub& hub, const juce::File& w) { makeBuild (w.getChildFile ("Quorvelle Hub")); zipBuild (hub, w); },
          Expect::script, "Quorvelle Hub" },
        { "signed build at the archive's root",
          [] (InstalledHub& hub, const juce::File& w) { makeBuild (w); zipBuild (hub, w); },
          Expect::script, "" },
        { "the shallowest program wins",
          [] (InstalledHub& hub, const juce::File& w)
          {
              makeBuild (w.getChildFile ("b/Quorvelle Hub"));
              makeBuild (w.getChildFile ("a"));
              zipBuild (hub, w);
          },
          Expect::script, "a" },
        { "unsigned build",
          [] (InstalledHub& hub, const juce::File& w) { makeBuild (w.getChildFile ("Quorvelle Hub"), false); zipBuild (hub, w); },
          Expect::rejected },
        { "signed with another publisher's key",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto stranger = hubtest::makeKeyPair (w.getSiblingFile ("keys"), "stranger");
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"), false);
              hubtest::signFile (folder.getChildFile ("QuorvelleHub"), stranger);
              hubtest::signFile (folder.getChildFile ("lib/helper.so"), stranger);
              zipBuild (hub, w);
          },
          Expect::rejected },
        { "program changed after signing",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              folder.getChildFile ("QuorvelleHub").appendText ("\nextra");
              zipBuild (hub, w);
          },
          Expect::rejected },
        { "an unsigned library beside a signed program",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              writeText (folder.getChildFile ("lib/injected.so"), "not signed");
              zipBuild (hub, w);
          },
          Expect::rejected },
        { "a signature without its file",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              folder.getChildFile ("lib/helper.so.sig").copyFileTo (folder.getChildFile ("lib/other.so.sig"));
              zipBuild (hub, w);
          },
          Expect::rejected },
        { "an unsigned file in a folder named only by dots",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              writeText (w.getChildFile ("injected"), "not signed");
              ASSERT_TRUE (zipEntries (hub.archive(), {
                  { "Quorvelle Hub/QuorvelleHub", folder.getChildFile ("QuorvelleHub") },
                  { "Quorvelle Hub/QuorvelleHub.sig", folder.getChildFile ("QuorvelleHub.sig") },
                  { "Quorvelle Hub/.../injected.so", w.getChildFile ("injected") } }));
          },
          Expect::rejected },
        { "an unsigned file named only by dots",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              writeText (w.getChildFile ("injected"), "not signed");
              ASSERT_TRUE (zipEntries (hub.archive(), {
                  { "Quorvelle Hub/QuorvelleHub", folder.getChildFile ("QuorvelleHub") },
                  { "Quorvelle Hub/QuorvelleHub.sig", folder.getChildFile ("QuorvelleHub.sig") },
                  { "Quorvelle Hub/....", w.getChildFile ("injected") } }));
          },
          Expect::rejected },
        { "an unsigned file named as the signature of a signature",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              writeText (folder.getChildFile ("lib/helper.so.sig.sig"), "not signed, any size");
              zipBuild (hub, w);
          },
          Expect::rejected },
        { "the running Hub carries no valid signature",
          [] (InstalledHub& hub, const juce::File& w)
          {
              platform::CodeSignature::getSignatureFile (hub.executable).deleteFile();
              makeBuild (w.getChildFile ("Quorvelle Hub"));
              zipBuild (hub, w);
          },
          Expect::rejected },
        { "no program of the running Hub's name",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              folder.getChildFile ("QuorvelleHub").moveFileTo (folder.getChildFile ("quorvellehub"));
              folder.getChildFile ("QuorvelleHub.sig").moveFileTo (folder.getChildFile ("quorvellehub.sig"));
              zipBuild (hub, w);
          },
          Expect::manual },
        { "a file of the user's where the new build has one",
          [] (InstalledHub& hub, const juce::File& w)
          {
              writeText (hub.installFolder.getChildFile ("lib/helper.so"), "the user's own, not signed");
              makeBuild (w.getChildFile ("Quorvelle Hub"));
              zipBuild (hub, w);
          },
          Expect::manual },
        { "an error page, not an archive",
          [] (InstalledHub& hub, const juce::File&) { writeText (hub.archive(), "<html>Bad gateway</html>"); },
          Expect::manual },
        { "an empty archive",
          [] (InstalledHub& hub, const juce::File&) { ASSERT_TRUE (zipEntries (hub.archive(), {})); },
          Expect::manual },
        { "a truncated archive",
          [] (InstalledHub& hub, const juce::File& w)
          {
              makeBuild (w.getChildFile ("Quorvelle Hub"));
              zipBuild (hub, w);
              juce::MemoryBlock data;
              hub.archive().loadFileAsData (data);
              hub.archive().replaceWithData (data.getData(), data.getSize() / 2);
          },
          Expect::manual },
        { "an entry climbing out of the unpacked folder",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              ASSERT_TRUE (zipEntries (hub.archive(), {
                  { "Quorvelle Hub/QuorvelleHub", folder.getChildFile ("QuorvelleHub") },
                  { "Quorvelle Hub/QuorvelleHub.sig", folder.getChildFile ("QuorvelleHub.sig") },
                  { "../../Programs/Quorvelle Hub/QuorvelleHub", folder.getChildFile ("lib/helper.so") } }));
          },
          Expect::manual },
        { "an absolute entry",
          [] (InstalledHub& hub, const juce::File& w)
          {
              auto folder = makeBuild (w.getChildFile ("Quorvelle Hub"));
              ASSERT_TRUE (zipEntries (hub.archive(), {
                  { "Quorvelle Hub/QuorvelleHub", folder.getChildFile ("QuorvelleHub") },
                  { hub.executable.getFullPathName(), folder.getChildFile ("lib/helper.so") } }));
          },
          Expect::manual },
        { "install folder not writable",
          [] (InstalledHub& hub, const juce::File& w)
          {
              makeBuild (w.getChildFile ("Quorvelle Hub"));
              zipBuild (hub, w);
              FaultInjection::setWriteAccessDenied (hub.installFolder);
          },
          Expect::manual },
        { "script cannot be written",
          [] (InstalledHub& hub, const juce::File& w)
          {
              makeBuild (w.getChildFile ("Quorvelle Hub"));
              zipBuild (hub, w);
              writeText (hub.temp.getChildFile ("quorvelle-hub-selfupdate.sh/blocker"), "a folder in the way");
          },
          Expect::manual },
        { "a rename refused half-way through the swap",
          [] (InstalledHub& hub, const juce::File& w)
          {
              makeBuild (w.getChildFile ("Quorvelle Hub"));
              zipBuild (hub, w);
              // The program is placed last: everything before it is put back.
              FaultInjection::setRenameFailsFrom (SelfUpdateSwap::foldersFor (hub.installFolder).staged.getChildFile ("QuorvelleHub"));
          },
          Expect::manual },
        { "script does not start",
          [] (InstalledHub& hub, const juce::File& w)
          {
              makeBuild (w.getChildFile ("Quorvelle Hub"));
              zipBuild (hub, w);
              hub.scriptStarts = false;
          },
          Expect::manual },
        { "page gone after unpacking",
          [] (InstalledHub& hub, const juce::File& w) { makeBuild (w.getChildFile ("Quorvelle Hub")); zipBuild (hub, w); },
          Expect::cancelled, "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hubtest::ScopedFolderRoot root;
        FaultInjection::reset();
        InstalledHub hub (root.getRoot());

        c.prepare (hub, root.getRoot().getChildFile ("work"));
        ASSERT_TRUE (hub.archive().existsAsFile());
        const auto before = snapshot (hub.installFolder);

        std::atomic<bool> cancel { c.cancel };
        const auto outcome = SelfUpdate::install (hub.context, hub.archive(), cancel);
        FaultInjection::reset();

        // Unless the script was started, the installed files are untouched.
        // Once it was, the new build's files are in place and the files it
        // does not have stay as they were. Either way nothing is left beside
        // the install folder.
        const auto programs = root.getRoot().getChildFile ("Programs");
        EXPECT_EQ (platform::FileOps::listChildren (programs), juce::Array<juce::File> (hub.installFolder));
        if (c.expected != Expect::script)
            EXPECT_EQ (snapshot (hub.installFolder), before);

        using R = SelfUpdate::InstallOutcome::Result;
        switch (c.expected)
        {
            case Expect::script:
            {
                EXPECT_EQ (outcome.result, R::scriptStarted) << outcome.reason;
                const auto started = hub.started();
                ASSERT_EQ (started.size(), 1u);
                EXPECT_EQ (started[0].script, hub.temp.getChildFile ("quorvelle-hub-selfupdate.sh"));
                EXPECT_EQ (started[0].text, SelfUpdateScript::getPosixScriptText());
                const auto newFolder = c.newFolderRelative.isEmpty() ? hub.unpacked()
                                                                     : hub.unpacked().getChildFile (c.newFolderRelative);
                const juce::StringArray expectedArgs { "4321", hub.installFolder.getFullPathName(),
                                                       hub.executable.getFullPathName(), hub.unpacked().getFullPathName(),
                                                       hub.archive().getFullPathName(),
                                                       hub.temp.getChildFile ("QuorvelleHub-SelfUpdate.log").getFullPathName() };
                EXPECT_EQ (started[0].arguments, expectedArgs);
                EXPECT_TRUE (hub.archive().existsAsFile());
                EXPECT_TRUE (newFolder.getChildFile ("QuorvelleHub").existsAsFile());

                // In place: the new build, its programs executable, every
                // signature checking out; the file it does not have kept.
                auto expected = snapshot (newFolder);
                expected["resources/old.dat"] = "old resource";
                EXPECT_EQ (snapshot (hub.installFolder), expected);
                EXPECT_EQ (::access (hub.installFolder.getChildFile ("QuorvelleHub").getFullPathName().toRawUTF8(), X_OK), 0);
                for (const auto& [relative, content] : snapshot (newFolder))
                    EXPECT_TRUE (SelfUpdateFiles::isBuildFile (hub.installFolder, relative, testKey())) << relative;
                break;
            }
            case Expect::rejected:
                EXPECT_EQ (outcome.result, R::rejected) << outcome.reason;
                EXPECT_EQ (outcome.failureText, juce::String (SelfUpdate::notVerifiedText));
                EXPECT_TRUE (hub.started().empty());
                EXPECT_FALSE (hub.archive().exists());
                EXPECT_FALSE (hub.unpacked().exists());
                break;
            case Expect::manual:
                EXPECT_EQ (outcome.result, R::manualInstall) << outcome.reason;
                EXPECT_EQ (hub.started().size(), hub.scriptStarts ? 0u : 1u);
                EXPECT_TRUE (hub.archive().existsAsFile());
                break;
            case Expect::cancelled:
                EXPECT_EQ (outcome.result, R::cancelled) << outcome.reason;
                EXPECT_TRUE (hub.started().empty());
                EXPECT_FALSE (hub.temp.getChildFile ("quorvelle-hub-selfupdate.sh").exists());
                break;
        }
    }
}

TEST_F (SelfUpdateInstall, NothingIsUnpackedWhenTheInstallFolderIsNotWritable)
{
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());
    const auto work = root.getRoot().getChildFile ("work");
    makeBuild (work.getChildFile ("Quorvelle Hub"));
    ASSERT_TRUE (hubtest::zipFolder (work, hub.archive()));

    FaultInjection::setWriteAccessDenied (hub.installFolder);
    std::atomic<bool> cancel { false };
    EXPECT_EQ (SelfUpdate::install (hub.context, hub.archive(), cancel).result,
               SelfUpdate::InstallOutcome::Result::manualInstall);
    EXPECT_FALSE (hub.unpacked().exists());
}

TEST_F (SelfUpdateInstall, WhatAnEarlierUpdateLeftInTheUnpackedFolderIsGoneBeforeUnpacking)
{
    // Names made only of dots are ordinary names; a leftover the clean-up
    // missed would be copied with the next build or block every later one.
    hubtest::ScopedFolderRoot root;
    InstalledHub hub (root.getRoot());
    writeText (hub.unpacked().getChildFile ("Quorvelle Hub/.../stale.so"), "left by an earlier archive");
    writeText (hub.unpacked().getChildFile ("Quorvelle Hub/...."), "left by an earlier archive");

    const auto work = root.getRoot().getChildFile ("work");
    makeBuild (work.getChildFile ("Quorvelle Hub"));
    ASSERT_TRUE (hubtest::zipFolder (work, hub.archive()));

    std::atomic<bool> cancel { false };
    const auto outcome = SelfUpdate::install (hub.context, hub.archive(), cancel);
    EXPECT_EQ (outcome.result, SelfUpdate::InstallOutcome::Result::scriptStarted) << outcome.reason;
    EXPECT_FALSE (hub.unpacked().getChildFile ("Quorvelle Hub/...").exists());
    EXPECT_FALSE (hub.unpacked().getChildFile ("Quorvelle Hub/....").exists());
}
