#include <gtest/gtest.h>

#include "UpdateTestSupport.h"
#include "WebServiceFixture.h"
#include "services/HttpClient.h"
#include "support/SpawnedProcess.h"
#include "update/SelfUpdate.h"
#include "update/UpdateRequiredComponent.h"

#include <csignal>

using webservice::WebServiceFixture;
using namespace updatetest;

// The whole road on this machine: the local web service's version document
// and update archives (made by the build from the built Hub, signed with the
// test key), an installed copy of the Hub under the test's folder root, the
// update page driving the download and install, the real update script
// waiting for the "Hub" process (a stand-in that ends when the page asks the
// application to quit) and restarting the real Hub from the install folder.

namespace
{

juce::File builtHub()
{
    return hubtest::binaryDir().getChildFile ("QuorvelleHub_artefacts/Release/QuorvelleHub");
}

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

} // namespace

TEST (SelfUpdateEndToEnd, DemoServiceUpdatesAnInstalledHubOnlyWithACorrectlySignedBuild)
{
    if (! builtHub().existsAsFile() || ! platform::CodeSignature::getSignatureFile (builtHub()).existsAsFile())
        GTEST_SKIP() << "the signed Hub program is not built in this build folder";

    // The framework's machine-wide instance lock, as another user's Hub would
    // hold it: the restarted Hub must come back all the same.
    juce::InterProcessLock frameworkLock ("juceAppLock_Quorvelle Hub");
    frameworkLock.enter (0);

    struct Case
    {
        const char* versionMode;
        bool updates;
    };

    for (const auto& c : { Case { "newer", true }, Case { "newer-unsigned", false }, Case { "newer-badsig", false } })
    {
        SCOPED_TRACE (c.versionMode);
        hubtest::ScopedFolderRoot root;

        WebServiceFixture server;
        ASSERT_TRUE (server.start());
        ASSERT_TRUE (server.useDemoData (hubtest::sourceDir().getChildFile ("tools/demo").getFullPathName().toStdString(),
                                         c.versionMode));
        const auto url = downloadAddress (server);
        ASSERT_TRUE (url.startsWith (juce::String (server.origin() + "/files/QuorvelleHub-0.2.0"))) << url;

        // An older installed build: a signed stand-in, replaced by the real
        // program when the update goes through.
        InstalledHub hub (root.getRoot());
        const auto before = snapshot (hub.installFolder);

        hubtest::SpawnedProcess runningHub ({ "/bin/sleep", "600" });
        ASSERT_TRUE (runningHub.started());
        hub.context.processId = (int) runningHub.getPid();
        hub.context.startScript = SelfUpdateContext::forRunningHub().startScript;   // the real /bin/sh start
        hub.context.requestQuit = [&] { ++hub.quitRequests; runningHub.killAndReap (SIGTERM); };

        auto page = std::make_unique<UpdateRequiredComponent> ("0.1.196", "0.2.0", url, true, hub.context);
        page->setSize (1000, 650);
        page->buttonClicked (&page->getActionButton());

        const auto log = hub.temp.getChildFile ("QuorvelleHub-SelfUpdate.log");

        if (! c.updates)
        {
            ASSERT_TRUE (hubtest::pumpUntil ([&] { return page->getState() == UpdateRequiredComponent::failed; }, 60000));
            EXPECT_EQ (page->getMessageLabel().getText(), juce::String (SelfUpdate::notVerifiedText));
            hubtest::pumpFor (800);
            EXPECT_EQ (hub.quitRequests, 0);
            EXPECT_FALSE (log.exists());
            EXPECT_FALSE (hub.archive().exists());
            EXPECT_EQ (snapshot (hub.installFolder), before);
            continue;
        }

        ASSERT_TRUE (hubtest::pumpUntil ([&] { return hub.quitRequests == 1; }, 60000)) << page->getMessageLabel().getText();
        EXPECT_EQ (page->getState(), UpdateRequiredComponent::installing);

        ASSERT_TRUE (hubtest::pumpUntil ([&] { return restartedPid (log) > 0; }, 60000)) << log.loadFileAsString();
        const auto newPid = restartedPid (log);

        // The installed program and its signature are now the build's.
        juce::MemoryBlock installed, built, installedSig, builtSig;
        hub.executable.loadFileAsData (installed);
        builtHub().loadFileAsData (built);
        platform::CodeSignature::getSignatureFile (hub.executable).loadFileAsData (installedSig);
        platform::CodeSignature::getSignatureFile (builtHub()).loadFileAsData (builtSig);
        EXPECT_TRUE (installed == built);
        EXPECT_TRUE (installedSig == builtSig);
        EXPECT_EQ (platform::CodeSignature::verifyFile (hub.executable, testKey()), platform::CodeSignature::Status::valid);
        EXPECT_EQ (hub.installFolder.getChildFile ("resources/old.dat").loadFileAsString(), "old resource");

        // The restarted Hub is the installed one: it records where it runs from.
        const auto location = root.getRoot().getChildFile ("Home/AppData/Roaming/Quorvelle/hub_location.txt");
        const auto restarted = hubtest::pumpUntil ([&] { return location.loadFileAsString() == hub.executable.getFullPathName(); }, 60000);
        ::kill ((pid_t) newPid, SIGTERM);
        EXPECT_TRUE (restarted) << location.loadFileAsString();

        // Only the log is left of the update.
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! hub.temp.getChildFile ("quorvelle-hub-selfupdate.sh").exists(); }, 20000));
        EXPECT_FALSE (hub.archive().exists());
        EXPECT_FALSE (hub.unpacked().exists());

        page.reset();
    }
}
