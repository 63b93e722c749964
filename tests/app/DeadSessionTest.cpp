// A saved session whose token the web service no longer accepts: the first
// request that carries it is refused with 401, and the Hub ends on the
// sign-in page with the saved session gone, wherever it was kept. Runs in a
// child process on an X server of its own and, where GNOME keyring is
// installed, inside a private bus session with a real keyring holding the
// token.

#include "app/MainComponentTestSupport.h"

#include "platform/SecretStore.h"
#include "services/HubLog.h"
#include "support/PrivateXServer.h"

#include <cstdlib>

using namespace maintest;

namespace
{
bool keyringInstalled()
{
    return juce::File ("/usr/bin/gnome-keyring-daemon").existsAsFile() && juce::File ("/usr/bin/dbus-run-session").existsAsFile();
}

/** In the parent: runs the current test again in a child on an X server of
    its own, with a keyring when one can be started, and returns true. In the
    child: returns false. */
bool runOnOwnDisplayWithKeyring()
{
    if (hubtest::isChildProcess())
        return false;

    hubtest::PrivateXServer xserver;
    if (xserver.getDisplay().isEmpty())
    {
        ADD_FAILURE() << "could not start a private X server: " << xserver.getErrors();
        return true;
    }

    std::map<juce::String, juce::String> environment { { "DISPLAY", xserver.getDisplay() } };
    juce::StringArray launcher;
    if (keyringInstalled())
    {
        environment["HUB_SECRET_SERVICE_MODE"] = "keyring";
        launcher = { "dbus-run-session", "--", "bash",
                     hubtest::sourceDir().getChildFile ("tests/services/with_secret_service.sh").getFullPathName(),
                     "--keyring", "--keep-display" };
    }

    const auto run = hubtest::runCurrentTestInChild (environment, hubtest::childTimeoutMs, launcher);
    EXPECT_TRUE (run.passed()) << run.output;
    return true;
}

/** The keyring's calls run on the message thread and are slow on a loaded
    machine: the waits here are generous. */
bool waitForInboxRequests (const webservice::WebServiceFixture& server, size_t count)
{
    return hubtest::pumpUntil ([&] { return server.requestsTo (messagesPath).size() >= count; });
}

/** The requests the service saw and the hub log, for a failure message. */
std::string describe (const webservice::WebServiceFixture& server)
{
    std::string text;
    for (const auto& r : server.requests())
        text += r.method + " " + r.path + "\n";
    return text + HubLog::getInstance().getRecentText().toStdString();
}

bool keyringHoldsASessionToken()
{
    juce::String token;
    return platform::SecretStore::lookup (AuthManager::getSessionSecretKey(), token) && token.isNotEmpty();
}
} // namespace

TEST_F (MainComponentTest, aSavedSessionTheServiceRefusesEndsOnTheSignInPageAndAStaleRefusalChangesNothing)
{
    if (runOnOwnDisplayWithKeyring())
        return;

    const bool withKeyring = juce::String (std::getenv ("HUB_SECRET_SERVICE_MODE")) == "keyring";
    ASSERT_EQ (platform::SecretStore::isAvailable(), withKeyring);

    // An earlier run signed in and kept its session.
    saveSessionOf (demoEmail, demoPassword);
    ASSERT_TRUE (AuthManager::getSessionFile().existsAsFile());
    EXPECT_EQ (keyringHoldsASessionToken(), withKeyring);

    // The web service has restarted since and knows no token of then.
    webservice::WebServiceFixture restarted;
    ASSERT_TRUE (restarted.start());
    restarted.useDemoData();
    restarted.script ("GET", versionPath, currentVersion());
    hubtest::ScopedEnvironmentVariable restartedOrigin ("QUORVELLE_API_ORIGIN", juce::String (restarted.origin()));

    auto& hub = openWindow();
    auto& auth = hub.getAuthManager();
    EXPECT_TRUE (auth.isSignedIn());
    const auto deadToken = auth.getAuthToken();

    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! auth.isSignedIn(); })) << describe (restarted);
    ASSERT_TRUE (waitForPage (MainComponent::signInPage));
    hubtest::pumpPostedMessages();
    EXPECT_EQ (visiblePages(), std::vector<int> ({ 0 }));
    EXPECT_FALSE (bar().messagesButton.isVisible());
    EXPECT_FALSE (AuthManager::getSessionFile().exists());
    EXPECT_FALSE (keyringHoldsASessionToken());

    // It was the inbox's request with the saved token that was refused.
    const auto refused = restarted.requestsTo (messagesPath);
    ASSERT_FALSE (refused.empty());
    EXPECT_EQ (refused[0].header ("authorization"), ("Bearer " + deadToken).toStdString());

    // A new sign-in; a refusal of its token arrives only after the user has
    // signed out and in again, and must leave the newer sign-in alone.
    restarted.clearRequests();
    auto held = webservice::ScriptedReply::json (401, R"({"error":"Unauthorized"})");
    held.hold = true;
    restarted.scriptSequence ("GET", messagesPath, { held, webservice::ScriptedReply::json (200, R"({"messages":[],"unread":0})") });

    ASSERT_TRUE (signIn (auth, demoEmail, demoPassword));
    const auto firstToken = auth.getAuthToken();
    ASSERT_TRUE (waitForInboxRequests (restarted, 1)) << describe (restarted);
    auth.logout();
    ASSERT_TRUE (signIn (auth, demoEmail, demoPassword));
    const auto secondToken = auth.getAuthToken();
    ASSERT_NE (firstToken, secondToken);
    ASSERT_TRUE (waitForPage (MainComponent::libraryPageNumber));
    ASSERT_TRUE (waitForInboxRequests (restarted, 2)) << describe (restarted);

    restarted.release (messagesPath);
    hubtest::pumpFor (1000);
    hubtest::pumpPostedMessages();

    const auto requests = restarted.requestsTo (messagesPath);
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].header ("authorization"), ("Bearer " + firstToken).toStdString());
    EXPECT_EQ (requests[1].header ("authorization"), ("Bearer " + secondToken).toStdString());

    EXPECT_TRUE (auth.isSignedIn());
    EXPECT_EQ (auth.getAuthToken(), secondToken);
    EXPECT_EQ (hub.getCurrentPage(), (int) MainComponent::libraryPageNumber);
    EXPECT_TRUE (AuthManager::getSessionFile().existsAsFile());
    EXPECT_EQ (keyringHoldsASessionToken(), withKeyring);
}
