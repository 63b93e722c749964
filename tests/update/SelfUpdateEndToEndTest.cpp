#include <gtest/gtest.h>

#include "UpdateTestSupport.h"
#include "WebServiceFixture.h"
#include "platform/FileOps.h"
#include "services/AuthManager.h"
#include "services/HttpClient.h"
#include "services/HubLog.h"
#include "services/HubVersion.h"
#include "support/PrivateXServer.h"
#include "support/SpawnedProcess.h"
#include "update/SelfUpdate.h"
#include "update/SelfUpdateSwap.h"
#include "update/UpdateRequiredComponent.h"

#include <csignal>

using webservice::WebServiceFixture;
using namespace updatetest;

// The whole road on this machine: the local web service's version document
// and update archives (made by the build: the next release, built from the
// same sources with the next version and signed with the test key, plus its
// unsigned and wrongly signed variants), an installed copy of the Hub under
// the test's folder root, the update page driving the download and install,
// the real update script waiting for the "Hub" process (a stand-in that ends
// when the page asks the application to quit) and restarting the installed
// program, which must then be the next release, running as such.

namespace
{

juce::String downloadAddress (WebServiceFixture& server)
{
    HttpRequest request;
    request.url = juce::String (server.origin() + "/api/version.php");
    auto reply = HttpClient::perform (request);
    return juce::JSON::parse (reply.bodyAsText()).getProperty ("windows_download_url", {}).toString();
}

/** The pid the update script logged for the Hub it restarted; 0 while none. */
int restartedPid (const juce::File& log)
{
    auto text = log.loadFileAsString();
    return text.fromFirstOccurrenceOf ("restarted pid ", false, false).upToFirstOccurrenceOf ("\n", false, false).getIntValue();
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** Leaves a saved session of the demo user, as an earlier run would: the
    restarted Hub starts signed in and checks the version at once. */
bool saveDemoSession()
{
    AuthManager previousRun;
    auto done = std::make_shared<std::optional<bool>>();
    previousRun.login ("demo@quorvelle.test", "demo-password", true, [done] (bool ok, const juce::String&) { *done = ok; });
    return hubtest::pumpUntil ([done] { return done->has_value(); }) && **done;
}

} // namespace

TEST (SelfUpdateEndToEnd, DemoServiceUpdatesAnInstalledHubOnlyWithACorrectlySignedBuild)
{
    const auto current = hubtest::hubProgram();
    const auto next = hubtest::nextReleaseProgram();
    const auto nextVersion = hubtest::nextReleaseVersion();
    for (const auto& program : { current, next })
    {
        ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();
        ASSERT_TRUE (platform::CodeSignature::getSignatureFile (program).existsAsFile()) << program.getFullPathName();
    }
    ASSERT_NE (nextVersion, juce::String (HubVersion::version));
    ASSERT_FALSE (bytesOf (current) == bytesOf (next));

    // This process's own log is opened before any case's folder root, so
    // each restarted Hub's log in that root is its own.
    auto& testLog = HubLog::getInstance();

    // The framework's machine-wide instance lock, as another user's Hub would
    // hold it: the restarted Hub must come back all the same.
    juce::InterProcessLock frameworkLock ("juceAppLock_Quorvelle Hub");
    frameworkLock.enter (0);

    // The restarted Hub shows its window on a screen of its own. This
    // process makes its own display connection first: the framework opens
    // one on first use and keeps it, and it must not be the private screen
    // that goes away before this process ends.
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "needs a display (run under xvfb-run)";
    hubtest::PrivateXServer xserver;
    ASSERT_TRUE (xserver.getDisplay().isNotEmpty()) << xserver.getErrors();
    hubtest::ScopedEnvironmentVariable display ("DISPLAY", xserver.getDisplay());

    struct Case
    {
        const char* versionMode;
        const char* archive;
        const char* refusal;   // nullptr: the update goes through
    };

    for (const auto& c : { Case { "mandatory", "QuorvelleHub-0.2.0.zip", nullptr },
                           Case { "newer-unsigned", "QuorvelleHub-0.2.0-unsigned.zip", "unsigned QuorvelleHub" },
                           Case { "newer-badsig", "QuorvelleHub-0.2.0-badsig.zip", "bad signature on QuorvelleHub" } })
    {
        SCOPED_TRACE (c.versionMode);
        hubtest::ScopedFolderRoot root;

        WebServiceFixture server;
        ASSERT_TRUE (server.start());
        ASSERT_TRUE (server.useDemoData (hubtest::sourceDir().getChildFile ("tools/demo").getFullPathName().toStdString(),
                                         c.versionMode));
        hubtest::ScopedEnvironmentVariable origin ("QUORVELLE_API_ORIGIN", juce::String (server.origin()));
        const auto url = downloadAddress (server);
        ASSERT_EQ (url, juce::String (server.origin() + "/files/" + c.archive));
        ASSERT_TRUE (saveDemoSession());

        // The installed build: a signed stand-in, replaced by the next
        // release when the update goes through.
        InstalledHub hub (root.getRoot());
        const auto oldHelper = hub.installFolder.getChildFile ("quorvelle-webhelper");
        writeText (oldHelper, "old web-view helper");
        hubtest::signFile (oldHelper);
        const auto before = snapshot (hub.installFolder);

        hubtest::SpawnedProcess runningHub ({ "/bin/sleep", "600" });
        ASSERT_TRUE (runningHub.started());
        hub.context.processId = (int) runningHub.getPid();
        hub.context.startScript = SelfUpdateContext::forRunningHub().startScript;   // the real /bin/sh start
        hub.context.requestQuit = [&] { ++hub.quitRequests; runningHub.killAndReap (SIGTERM); };

        auto page = std::make_unique<UpdateRequiredComponent> (HubVersion::version, nextVersion, url, true, hub.context);
        page->setSize (1000, 650);
        page->buttonClicked (&page->getActionButton());

        const auto log = hub.temp.getChildFile ("QuorvelleHub-SelfUpdate.log");

        // The hub log names the download without anything but scheme, host and path.
        EXPECT_TRUE (testLog.getRecentText().contains ("[update] Downloading version " + nextVersion + " from " + url));

        if (c.refusal != nullptr)
        {
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return page->getState() == UpdateRequiredComponent::failed; }));
            EXPECT_EQ (page->getMessageLabel().getText(), juce::String (SelfUpdate::notVerifiedText));
            hubtest::pumpFor (800);
            EXPECT_EQ (hub.quitRequests, 0);
            EXPECT_FALSE (runningHub.waitForExit (0).has_value()) << "the running Hub must go on";
            EXPECT_FALSE (log.exists());
            EXPECT_FALSE (hub.archive().exists());
            EXPECT_EQ (snapshot (hub.installFolder), before);
            EXPECT_TRUE (testLog.getRecentText().contains ("[update] The update was refused and deleted: " + juce::String (c.refusal)));
            runningHub.killAndReap (SIGTERM);
            continue;
        }

        ASSERT_TRUE (hubtest::pumpUntil ([&] { return hub.quitRequests == 1; })) << page->getMessageLabel().getText();
        EXPECT_EQ (page->getState(), UpdateRequiredComponent::installing);
        EXPECT_TRUE (testLog.getRecentText().contains ("[update] The update to " + nextVersion + " is verified; handing over"));

        ASSERT_TRUE (hubtest::pumpUntil ([&] { return restartedPid (log) > 0; })) << log.loadFileAsString();
        const auto newPid = restartedPid (log);

        // The installed program and its signature are now the next release's.
        EXPECT_TRUE (bytesOf (hub.executable) == bytesOf (next));
        EXPECT_TRUE (bytesOf (platform::CodeSignature::getSignatureFile (hub.executable))
                     == bytesOf (platform::CodeSignature::getSignatureFile (next)));
        EXPECT_EQ (platform::CodeSignature::verifyFile (hub.executable, testKey()), platform::CodeSignature::Status::valid);

        // The web-view helper came with the update, signed like the Hub; a
        // file the new build does not have stays as it was.
        EXPECT_TRUE (bytesOf (oldHelper) == bytesOf (hubtest::webHelperProgram()));
        EXPECT_EQ (platform::CodeSignature::verifyFile (oldHelper, testKey()), platform::CodeSignature::Status::valid);
        EXPECT_EQ (hub.installFolder.getChildFile ("resources/old.dat").loadFileAsString(), "old resource");

        // The restarted Hub is the installed next release: it records where
        // it runs from, starts its log as that version, restores the saved
        // session and, the version document's minimum now met, shows no
        // update page.
        const auto location = root.getRoot().getChildFile ("Home/AppData/Roaming/Quorvelle/hub_location.txt");
        const auto hubLog = root.getRoot().getChildFile ("Home/AppData/Roaming/Quorvelle/Hub/hub.log");
        const auto checked = "[update] Version check: running " + nextVersion + ", latest " + nextVersion + ", no update required";
        const auto restarted = hubtest::pumpUntil ([&] { return location.loadFileAsString() == hub.executable.getFullPathName()
                                                                && hubLog.loadFileAsString().contains (checked); });
        ::kill ((pid_t) newPid, SIGTERM);
        EXPECT_TRUE (restarted) << location.loadFileAsString() << "\n" << hubLog.loadFileAsString();

        const auto restartedLog = juce::StringArray::fromLines (hubLog.loadFileAsString());
        EXPECT_TRUE (restartedLog[0].contains ("[hub] Quorvelle Hub " + nextVersion + " starting on ")) << restartedLog[0];
        EXPECT_FALSE (restartedLog.joinIntoString ("\n").contains ("Showing the update page"));
        EXPECT_FALSE (restartedLog.joinIntoString ("\n").contains (HubVersion::version));

        // The Hub that handed over removed the replaced files before it
        // quit; the restarted one found nothing left to do.
        const auto folders = SelfUpdateSwap::foldersFor (hub.installFolder);
        EXPECT_EQ (platform::FileOps::listChildren (folders.parent), juce::Array<juce::File> (hub.installFolder));
        EXPECT_TRUE (testLog.getRecentText().contains ("[update] deleted " + folders.aside.getFullPathName()));
        EXPECT_TRUE (testLog.getRecentText().contains ("[update] new version in place at " + hub.installFolder.getFullPathName()));
        EXPECT_FALSE (restartedLog.joinIntoString ("\n").contains ("[update] an interrupted update"));

        // Only the log is left of the update.
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! hub.temp.getChildFile ("quorvelle-hub-selfupdate.sh").exists(); }));
        EXPECT_FALSE (hub.archive().exists());
        EXPECT_FALSE (hub.unpacked().exists());

        page.reset();
    }
}
