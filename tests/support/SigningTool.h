#pragma once

#include <juce_core/juce_core.h>

namespace hubtest
{

/** The project's signing tool (tools/signing), run as a separate program so
    the Hub's verifier is checked against an independent signer. */
juce::File signingTool();

/** The repository's TEST publisher key pair. */
juce::File testSecretKeyFile();
juce::String testPublicKeyText();

/** Writes "<file>.sig" (or the given signature file) signed with the secret
    key file; false when the tool failed. */
bool signFile (const juce::File& file, const juce::File& secretKey = testSecretKeyFile(),
               const juce::File& signatureFile = {});

/** Makes a fresh key pair in the folder ("<name>.secret", "<name>.pub");
    returns the secret key file (empty on failure). */
juce::File makeKeyPair (const juce::File& folder, const juce::String& name);

/** Runs a program with the arguments (no shell); its exit code, -1 when it
    did not start or hung. */
int runProgram (const juce::StringArray& arguments);

/** Zips the folder's content with Info-ZIP's zip, entry names relative to
    the folder ('/' separated, folders included). False on failure (also for
    an empty folder). */
bool zipFolder (const juce::File& folder, const juce::File& archive);

} // namespace hubtest
