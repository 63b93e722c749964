/*
 * Finds the signing tool under the build folder and the test keys under the source folder, and
 * runs the tool or zip as separate programs. runProgram turns every outcome into an exit code: -1
 * for a program that did not start or outlived hangCeilingMs, which is killed.
 */
#include "support/SigningTool.h"
#include "support/TestEnvironment.h"

namespace hubtest
{

juce::File signingTool()
{
    return binaryDir().getChildFile ("tools/signing/quorvelle-sign");
}

juce::File testSecretKeyFile()
{
    return sourceDir().getChildFile ("tools/signing/test-publisher.secret");
}

juce::String testPublicKeyText()
{
    return sourceDir().getChildFile ("tools/signing/test-publisher.pub").loadFileAsString().trim();
}

int runProgram (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    // Only standard error is requested; standard output is not captured.
    if (! process.start (arguments, juce::ChildProcess::wantStdErr))
        return -1;
    if (! process.waitForProcessToFinish (hangCeilingMs))
    {
        process.kill();
        return -1;
    }
    return (int) process.getExitCode();
}

bool signFile (const juce::File& file, const juce::File& secretKey, const juce::File& signatureFile)
{
    juce::StringArray args { signingTool().getFullPathName(), "sign", secretKey.getFullPathName(),
                             file.getFullPathName() };
    // A default File leaves out the third argument, so the tool names the signature itself.
    if (signatureFile != juce::File())
        args.add (signatureFile.getFullPathName());
    return runProgram (args) == 0;
}

juce::File makeKeyPair (const juce::File& folder, const juce::String& name)
{
    folder.createDirectory();
    auto secret = folder.getChildFile (name + ".secret");
    auto pub = folder.getChildFile (name + ".pub");
    // The public key lands beside the secret one as "<name>.pub"; only the secret file is
    // returned.
    if (runProgram ({ signingTool().getFullPathName(), "keygen", secret.getFullPathName(), pub.getFullPathName() }) != 0)
        return {};
    return secret;
}

bool zipFolder (const juce::File& folder, const juce::File& archive)
{
    // Info-ZIP from inside the folder, so entry names are relative to it; the
    // paths reach the shell only as its positional arguments.
    archive.deleteFile();
    // "sh" becomes $0, so the folder is $1 and the archive $2; -X leaves out extra file
    // attributes.
    return runProgram ({ "/bin/sh", "-c", "cd \"$1\" && exec zip -q -r -X \"$2\" .", "sh",
                         folder.getFullPathName(), archive.getFullPathName() }) == 0
        && archive.existsAsFile();
}

} // namespace hubtest
