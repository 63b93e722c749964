// quorvelle-webservice: the demo web service on loopback.
//
//   quorvelle-webservice [--port N] [--port-file FILE] [--data DIR]
//                        [--version-mode current|newer|mandatory|newer-unsigned|newer-badsig] [--quiet]
//                        [--generate-products N] [--state FILE]
//   quorvelle-webservice --archive NAME
//
// The second form makes (or finds in the cache) the fixture archive NAME,
// prints its path and exits: a way to make the large archives ahead of use.
//
// Serves the demo data set until SIGINT or SIGTERM and prints one line per
// request (never a body, a password or a token). With --state, what people
// change (sign-ins, new accounts, catalogue edits, messages, read marks) is
// kept in FILE and read back at the next start.

#include "WebServiceFixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace
{
    struct Options
    {
        int port = 0;
        std::string portFile;
        std::string dataFolder = WEBSERVICE_DEMO_DIR;
        std::string versionMode = "current";
        bool quiet = false;
        std::string archive;
        int generatedProducts = 0;
        std::string stateFile;
    };

    void usage()
    {
        std::cerr << "usage: quorvelle-webservice [--port N] [--port-file FILE] [--data DIR]\n"
                     "                            [--version-mode current|newer|mandatory|newer-unsigned|newer-badsig] [--quiet]\n"
                     "                            [--generate-products N] [--state FILE]\n"
                     "       quorvelle-webservice --archive NAME\n";
    }

    bool parsePort (const std::string& text, int& port)
    {
        char* end = nullptr;
        auto value = std::strtol (text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < 0 || value > 65535)
            return false;
        port = (int) value;
        return true;
    }

    bool parse (int argc, char** argv, Options& options)
    {
        for (int i = 1; i < argc; ++i)
        {
            std::string arg = argv[i];
            auto next = [&] (std::string& value)
            {
                if (i + 1 >= argc)
                    return false;
                value = argv[++i];
                return true;
            };

            std::string value;
            if (arg == "--quiet")
                options.quiet = true;
            else if (arg == "--port")
            {
                if (! next (value) || ! parsePort (value, options.port))
                    return false;
            }
            else if (arg == "--port-file")
            {
                if (! next (options.portFile))
                    return false;
            }
            else if (arg == "--data")
            {
                if (! next (options.dataFolder))
                    return false;
            }
            else if (arg == "--archive")
            {
                if (! next (options.archive))
                    return false;
            }
            else if (arg == "--generate-products")
            {
                int count = 0;
                if (! next (value) || ! parsePort (value, count) || count < 1 || count > 9999)
                    return false;
                options.generatedProducts = count;
            }
            else if (arg == "--state")
            {
                if (! next (options.stateFile) || options.stateFile.empty())
                    return false;
            }
            else if (arg == "--version-mode")
            {
                if (! next (options.versionMode))
                    return false;
            }
            else
                return false;
        }
        return true;
    }

    /** Written beside the target and renamed, so a reader never sees half a number. */
    bool writePortFile (const std::string& path, int port)
    {
        auto temporary = path + ".part";
        auto* file = std::fopen (temporary.c_str(), "w");
        if (file == nullptr)
            return false;

        auto ok = std::fprintf (file, "%d\n", port) > 0;
        ok = (std::fclose (file) == 0) && ok;

        if (ok && std::rename (temporary.c_str(), path.c_str()) == 0)
            return true;

        std::remove (temporary.c_str());
        return false;
    }
}

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        usage();
        return 2;
    }

    if (! options.archive.empty())
    {
        auto path = webservice::fixtureArchive (options.archive);
        if (path.empty())
        {
            std::cerr << "quorvelle-webservice: cannot make archive " << options.archive << "\n";
            return 1;
        }
        std::cout << path << std::endl;
        return 0;
    }

    // Block the stop signals before any server thread exists, then wait for them here.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);
    signal (SIGPIPE, SIG_IGN);

    webservice::WebServiceFixture server;

    if (! server.useDemoData (options.dataFolder, options.versionMode))
    {
        std::cerr << "quorvelle-webservice: unusable demo data in " << options.dataFolder
                  << " or unknown version mode " << options.versionMode << "\n";
        return 1;
    }

    if (options.generatedProducts > 0 && ! server.generateProducts (options.generatedProducts))
    {
        std::cerr << "quorvelle-webservice: cannot generate " << options.generatedProducts << " products\n";
        return 1;
    }

    if (! options.stateFile.empty())
    {
        std::string note;
        if (! server.keepDemoStateIn (options.stateFile, note))
            std::cerr << "quorvelle-webservice: " << note << "\n";
    }

    if (! options.quiet)
    {
        static std::mutex outputLock;
        server.setRequestLog ([] (const std::string& line)
        {
            std::lock_guard<std::mutex> guard (outputLock);
            std::cout << line << std::endl;
        });
    }

    if (! server.start (options.port))
    {
        std::cerr << "quorvelle-webservice: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }

    if (! options.portFile.empty() && ! writePortFile (options.portFile, server.port()))
    {
        std::cerr << "quorvelle-webservice: cannot write " << options.portFile << "\n";
        return 1;
    }

    std::cout << "quorvelle-webservice: serving " << options.dataFolder << " at " << server.origin()
              << " (version mode " << options.versionMode << ")" << std::endl;

    int received = 0;
    sigwait (&stopSignals, &received);

    server.stop();
    std::cout << "quorvelle-webservice: stopped" << std::endl;
    return 0;
}
