// The standalone demo server as a user starts it: its options, its port
// file, its request log and its stop on SIGTERM.

#include "RawHttp.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace
{
    // Yields an empty string when the file is missing or cannot be read.
    std::string readWhole (const juce::File& file)
    {
        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /** One run of the demo server with its stdout and stderr in files. */
    class DemoServerProcess
    {
    public:
        // Passing "--port 0" lets the server choose a free port, which it then writes to portFile.
        DemoServerProcess (const juce::File& folder, std::vector<std::string> extraArgs)
            : portFile (folder.getChildFile ("port")), output (folder.getChildFile ("stdout.txt"))
        {
            auto program = hubtest::binaryDir().getChildFile ("tools/quorvelle-webservice").getFullPathName().toStdString();
            std::vector<std::string> args { program, "--port", "0", "--port-file", portFile.getFullPathName().toStdString() };
            args.insert (args.end(), extraArgs.begin(), extraArgs.end());

            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);

            auto outputPath = output.getFullPathName().toStdString();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            // The output file is truncated on each run, so log() shows only this run.
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Stderr is duplicated from the redirected stdout, so both streams land in one file.
            posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

            // The child inherits this process's environment, including the folder root variable
            // set by ScopedFolderRoot.
            spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
            posix_spawn_file_actions_destroy (&actions);
        }

        ~DemoServerProcess()
        {
            // Only a spawned process that was never reaped is killed and waited for.
            if (spawned && ! reaped)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
        }

        /** The port from the port file, 0 when the server exited or gave none. */
        int waitForPort()
        {
            int port = 0;
            // The port counts only once its line ends with '\n', so a half-written file is not
            // parsed. If the server exits first, or the wait gives up, port stays 0.
            hubtest::pumpUntil ([&]
            {
                if (! spawned)
                    return true;
                auto text = readWhole (portFile);
                if (! text.empty() && text.back() == '\n')
                {
                    port = std::atoi (text.c_str());
                    return true;
                }

                int status = 0;
                if (::waitpid (pid, &status, WNOHANG) == pid)
                {
                    // Recording the reap stops stop() and the destructor from waiting on this pid
                    // again.
                    reaped = true;
                    exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                    return true;
                }
                return false;
            });
            return port;
        }

        /** Sends SIGTERM and waits; the exit code, -1 when it was killed. */
        int stop()
        {
            // A process already reaped by waitForPort returns its recorded exit code without any
            // signal being sent.
            if (! reaped)
            {
                ::kill (pid, SIGTERM);
                int status = 0;
                ::waitpid (pid, &status, 0);
                reaped = true;
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }
            return exitCode;
        }

        std::string log() const { return readWhole (output); }

        bool spawned = false;

    private:
        juce::File portFile, output;
        pid_t pid = 0;
        bool reaped = false;
        int exitCode = -1;
    };
}

TEST (DemoServer, ServesTheDemoDataAndLogsRequestsWithoutSecrets)
{
    // Fails rather than skips when the server program has not been built.
    ASSERT_TRUE (hubtest::binaryDir().getChildFile ("tools/quorvelle-webservice").existsAsFile())
        << "build the quorvelle-webservice target first";

    hubtest::ScopedFolderRoot root;
    DemoServerProcess server (root.getRoot(), { "--version-mode", "mandatory" });
    ASSERT_TRUE (server.spawned);

    auto port = server.waitForPort();
    ASSERT_GT (port, 0) << server.log();

    auto version = nlohmann::json::parse (rawhttp::get (port, "/api/version.php").body, nullptr, false);
    EXPECT_EQ (version.value ("windows_min_supported_version", ""), "0.2.0");

    // Content-Length is computed from the body's byte count, so the request stays valid if the
    // body text changes.
    const std::string body = R"({"email": "demo@quorvelle.test", "password": "demo-password"})";
    auto login = rawhttp::send (port, "POST /api/auth/login.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                      "Content-Type: application/json\r\nContent-Length: "
                                      + std::to_string (body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ (login.status, 200);
    auto token = nlohmann::json::parse (login.body, nullptr, false).value ("token", "");
    ASSERT_FALSE (token.empty());

    // The token appears in both the query string and the header. The log checks below expect the
    // query copy to be masked as "***".
    auto messages = rawhttp::get (port, "/api/messages/?token=" + token, "Authorization: Bearer " + token + "\r\n");
    EXPECT_EQ (messages.status, 200);

    EXPECT_EQ (server.stop(), 0);

    auto log = server.log();
    // The log must show each request's method, path and status, but never the password, the token
    // or the email.
    EXPECT_NE (log.find ("POST /api/auth/login.php -> 200"), std::string::npos) << log;
    EXPECT_NE (log.find ("GET /api/messages/?token=*** -> 200"), std::string::npos) << log;
    EXPECT_EQ (log.find ("demo-password"), std::string::npos) << log;
    EXPECT_EQ (log.find (token), std::string::npos) << log;
    EXPECT_EQ (log.find ("demo@quorvelle.test"), std::string::npos) << log;
}

TEST (DemoServer, RefusesUnknownOptionsAndUnusableData)
{
    hubtest::ScopedFolderRoot root;

    struct Case { std::vector<std::string> args; };
    // Each case must make the server exit without writing a port and with a non-zero code. A port
    // of 70000 lies above the largest TCP port, 65535.
    const Case cases[] = {
        { { "--version-mode", "sometimes" } },
        { { "--data", root.getRoot().getChildFile ("missing").getFullPathName().toStdString() } },
        { { "--port", "70000" } },
        { { "--frobnicate" } },
    };

    for (const auto& c : cases)
    {
        DemoServerProcess server (root.getRoot(), c.args);
        ASSERT_TRUE (server.spawned);
        // The case's first argument labels which case failed.
        EXPECT_EQ (server.waitForPort(), 0) << c.args[0];
        // Since waitForPort has already reaped the exited server, stop() returns its recorded exit
        // code.
        EXPECT_NE (server.stop(), 0) << c.args[0];
    }
}

TEST (DemoServer, WithAStateFileASignInAndAPriceOutliveARestart)
{
    hubtest::ScopedFolderRoot root;
    const auto state = root.getRoot().getChildFile ("webservice-state.json").getFullPathName().toStdString();

    std::string token;
    {
        DemoServerProcess server (root.getRoot(), { "--state", state });
        ASSERT_TRUE (server.spawned);
        auto port = server.waitForPort();
        ASSERT_GT (port, 0) << server.log();

        const std::string body = R"({"email": "admin@quorvelle.test", "password": "admin-password"})";
        auto login = rawhttp::send (port, "POST /api/auth/login.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                          "Content-Type: application/json\r\nContent-Length: "
                                          + std::to_string (body.size()) + "\r\n\r\n" + body);
        ASSERT_EQ (login.status, 200);
        token = nlohmann::json::parse (login.body, nullptr, false).value ("token", "");
        ASSERT_FALSE (token.empty());

        // 2500 cents is expected to show as "Buy $25.00" after the restart.
        const std::string price = R"({"id": "005", "price_cents": 2500})";
        auto put = rawhttp::send (port, "PUT /api/admin/products.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                        "Authorization: Bearer " + token + "\r\nContent-Type: application/json\r\n"
                                        "Content-Length: " + std::to_string (price.size()) + "\r\n\r\n" + price);
        ASSERT_EQ (put.status, 200);
        EXPECT_EQ (server.stop(), 0);
    }

    // The port file of the last run goes first: the next one writes its own.
    root.getRoot().getChildFile ("port").deleteFile();
    // The same state file is passed again, so the earlier sign-in and price should still apply.
    DemoServerProcess restarted (root.getRoot(), { "--state", state });
    auto port = restarted.waitForPort();
    ASSERT_GT (port, 0) << restarted.log();
    EXPECT_EQ (rawhttp::get (port, "/api/admin/whoami.php", "Authorization: Bearer " + token + "\r\n").status, 200);
    EXPECT_NE (rawhttp::get (port, "/products/halvard/").body.find ("Buy $25.00"), std::string::npos);

    // Without the file, the same server starts from the data set.
    EXPECT_EQ (restarted.stop(), 0);
    root.getRoot().getChildFile ("port").deleteFile();
    DemoServerProcess fresh (root.getRoot(), {});
    port = fresh.waitForPort();
    ASSERT_GT (port, 0);
    // Without "--state", the old token is refused with 401 and the price is back to the data set's
    // $19.00.
    EXPECT_EQ (rawhttp::get (port, "/api/admin/whoami.php", "Authorization: Bearer " + token + "\r\n").status, 401);
    EXPECT_NE (rawhttp::get (port, "/products/halvard/").body.find ("Buy $19.00"), std::string::npos);
}
