#pragma once

#include "platform/CodeSignature.h"
#include "support/SigningTool.h"
#include "support/TestEnvironment.h"
#include "update/SelfUpdateContext.h"

#include <map>
#include <mutex>
#include <vector>

namespace updatetest
{

/** A file's exact bytes (the framework's replaceWithText would write "\r\n"). */
inline bool writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithText (text, false, false, "\n");
}

inline platform::CodeSignature::PublicKey testKey()
{
    return platform::CodeSignature::parsePublicKey (hubtest::testPublicKeyText()).value_or (platform::CodeSignature::PublicKey {});
}

/** Every file under the folder with its content, by relative path. */
inline std::map<juce::String, juce::String> snapshot (const juce::File& folder)
{
    std::map<juce::String, juce::String> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        files[f.getRelativePathFrom (folder)] = f.loadFileAsString();
    return files;
}

/** Writes a zip whose entries are exactly the given names (any name, also
    climbing ones) with the given files' bytes, using Python's zipfile. */
inline bool zipEntries (const juce::File& archive, const std::vector<std::pair<juce::String, juce::File>>& entries)
{
    static const char* script = R"PY(
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
    for i in range(2, len(sys.argv), 2):
        with open(sys.argv[i + 1], "rb") as f:
            zf.writestr(sys.argv[i], f.read())
)PY";
    juce::StringArray args { "/usr/bin/python3", "-c", script, archive.getFullPathName() };
    for (const auto& [name, file] : entries)
        args.addArray (juce::StringArray { name, file.getFullPathName() });
    return hubtest::runProgram (args) == 0 && archive.existsAsFile();
}

/** A running Hub installed under the folder root, signed with the test key,
    with a context whose script start and quit are recorded, not acted on. */
struct InstalledHub
{
    explicit InstalledHub (const juce::File& root)
    {
        installFolder = root.getChildFile ("Programs/Quorvelle Hub");
        executable = installFolder.getChildFile ("QuorvelleHub");
        temp = root.getChildFile ("Temp");
        temp.createDirectory();
        writeText (executable, "old program");
        hubtest::signFile (executable);
        writeText (installFolder.getChildFile ("resources/old.dat"), "old resource");

        context.executable = executable;
        context.processId = 4321;
        context.tempFolder = temp;
        context.publisherKey = testKey();
        context.quitDelayMs = 600;
        context.startScript = [this] (const juce::File& script, const juce::StringArray& arguments)
        {
            std::lock_guard<std::mutex> guard (lock);
            startedScripts.push_back ({ script, arguments, script.loadFileAsString() });
            return scriptStarts;
        };
        context.requestQuit = [this] { ++quitRequests; };
        context.revealFile = [this] (const juce::File& f, platform::Launcher::FailureCallback) { revealed.add (f.getFullPathName()); return true; };
        context.openUrl = [this] (const juce::String& url, platform::Launcher::FailureCallback) { opened.add (url); return true; };
    }

    juce::File archive() const { return temp.getChildFile ("QuorvelleHub-update.zip"); }
    juce::File unpacked() const { return temp.getChildFile ("QuorvelleHub-update-unpacked"); }

    struct StartedScript
    {
        juce::File script;
        juce::StringArray arguments;
        juce::String text;
    };

    std::vector<StartedScript> started()
    {
        std::lock_guard<std::mutex> guard (lock);
        return startedScripts;
    }

    juce::File installFolder, executable, temp;
    SelfUpdateContext context;
    bool scriptStarts = true;
    int quitRequests = 0;
    juce::StringArray revealed, opened;

private:
    std::mutex lock;
    std::vector<StartedScript> startedScripts;
};

/** A new build folder: the program and a library, each signed unless asked. */
inline juce::File makeBuild (const juce::File& folder, bool sign = true)
{
    writeText (folder.getChildFile ("QuorvelleHub"), "new program 0.2.0");
    writeText (folder.getChildFile ("lib/helper.so"), "new helper");
    if (sign)
    {
        hubtest::signFile (folder.getChildFile ("QuorvelleHub"));
        hubtest::signFile (folder.getChildFile ("lib/helper.so"));
    }
    return folder;
}

} // namespace updatetest
