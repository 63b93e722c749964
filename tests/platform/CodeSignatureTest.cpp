/*
 * Checks verification of files against a signature file kept beside them, and how the publisher
 * key is taken from an environment variable with a fallback to the built-in release key. It also
 * checks that the built programs carry signatures made with the test key. The first two tests are
 * table-driven. Each case prepares a fresh file or a variable value, and the call's result is
 * compared with the expected status or key.
 */
#include <gtest/gtest.h>

#include "platform/CodeSignature.h"
#include "support/SigningTool.h"
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <functional>

using platform::CodeSignature;
using Status = CodeSignature::Status;

namespace
{

using ScopedEnvironment = hubtest::ScopedEnvironmentVariable;

CodeSignature::PublicKey testKey()
{
    // A parse failure marks the test failed and returns a zeroed key, so later comparisons fail
    // instead of crashing.
    auto key = CodeSignature::parsePublicKey (hubtest::testPublicKeyText());
    EXPECT_TRUE (key.has_value());
    return key.value_or (CodeSignature::PublicKey {});
}

juce::String toHex (const CodeSignature::PublicKey& key)
{
    // A group size of 0 gives one unbroken run of hex digits.
    return juce::String::toHexString (key.data(), (int) key.size(), 0);
}

} // namespace

TEST (CodeSignature, VerifiesOnlyAnIntactFileSignedWithTheKey)
{
    hubtest::ScopedFolderRoot root;
    const auto folder = root.getRoot().getChildFile ("files");
    folder.createDirectory();
    const auto strangerSecret = hubtest::makeKeyPair (root.getRoot().getChildFile ("keys"), "stranger");
    ASSERT_TRUE (strangerSecret.existsAsFile());

    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> prepare;
        Status expected;
    };

    // The expected statuses follow a pattern. No usable signature file, including a folder at its
    // name, gives missingSignature. A missing or folder-typed file gives unreadable. Any mismatch
    // of bytes, key or length gives badSignature.
    const std::vector<Case> cases {
        { "signed with the publisher key", [] (const juce::File& f) { ASSERT_TRUE (hubtest::signFile (f)); },
          Status::valid },
        { "empty file signed", [] (const juce::File& f) { f.replaceWithText ({}); ASSERT_TRUE (hubtest::signFile (f)); },
          Status::valid },
        { "no signature beside it", [] (const juce::File&) {}, Status::missingSignature },
        { "signed with another key", [&] (const juce::File& f) { ASSERT_TRUE (hubtest::signFile (f, strangerSecret)); },
          Status::badSignature },
        { "changed after signing", [] (const juce::File& f)
          {
              ASSERT_TRUE (hubtest::signFile (f));
              f.appendText ("!");
          }, Status::badSignature },
        { "one byte flipped after signing", [] (const juce::File& f)
          {
              ASSERT_TRUE (hubtest::signFile (f));
              juce::MemoryBlock data;
              f.loadFileAsData (data);
              // Flips the lowest bit of the fourth byte. Every file starts with "#!/bin/sh", so
              // that byte exists.
              static_cast<char*> (data.getData())[3] ^= 1;
              f.replaceWithData (data.getData(), data.getSize());
          }, Status::badSignature },
        { "signature of another file", [&] (const juce::File& f)
          {
              auto other = folder.getChildFile ("other.bin");
              other.replaceWithText ("something else");
              // Signs another file but writes the signature to f's signature file.
              ASSERT_TRUE (hubtest::signFile (other, hubtest::testSecretKeyFile(), CodeSignature::getSignatureFile (f)));
          }, Status::badSignature },
        { "sidecar cut short", [] (const juce::File& f)
          {
              ASSERT_TRUE (hubtest::signFile (f));
              auto sig = CodeSignature::getSignatureFile (f);
              juce::MemoryBlock data;
              sig.loadFileAsData (data);
              sig.replaceWithData (data.getData(), 63);
          }, Status::badSignature },
        { "sidecar with a byte too many", [] (const juce::File& f)
          {
              ASSERT_TRUE (hubtest::signFile (f));
              CodeSignature::getSignatureFile (f).appendText ("\n");
          }, Status::badSignature },
        { "sidecar is a folder", [] (const juce::File& f) { CodeSignature::getSignatureFile (f).createDirectory(); },
          Status::missingSignature },
        { "file missing", [] (const juce::File& f) { ASSERT_TRUE (hubtest::signFile (f)); f.deleteFile(); },
          Status::unreadable },
        { "file is a folder", [] (const juce::File& f) { f.deleteFile(); f.createDirectory(); },
          Status::unreadable },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own file. The case name in its text keeps the contents of all the
        // files different.
        const auto file = folder.getChildFile ("program-" + juce::String (n++));
        file.replaceWithText ("#!/bin/sh\necho a program of case " + juce::String (c.name) + "\n");
        c.prepare (file);
        EXPECT_EQ (CodeSignature::verifyFile (file, testKey()), c.expected);
    }
}

TEST (CodeSignature, PublisherKeySettingAcceptsBase64OrHexAndFallsBackToTheReleaseKey)
{
    const auto release = CodeSignature::parsePublicKey (CodeSignature::releasePublisherKey);
    ASSERT_TRUE (release.has_value());
    const auto test = testKey();
    ASSERT_NE (test, *release);

    auto base64 = hubtest::testPublicKeyText();
    struct Case
    {
        const char* name;
        juce::String value;   // "<unset>" leaves the variable out
        CodeSignature::PublicKey expected;
    };

    // Only text that decodes to exactly the key's length, as base64 or hex, is taken. Every other
    // value falls back to the release key.
    const std::vector<Case> cases {
        { "unset", "<unset>", *release },
        { "empty", "", *release },
        { "base64", base64, test },
        { "base64 with spaces and a line end", "  " + base64 + "\n", test },
        { "base64 without padding", base64.trimCharactersAtEnd ("="), test },
        { "hex lower-case", toHex (test), test },
        { "hex upper-case", toHex (test).toUpperCase(), test },
        { "hex one digit short", toHex (test).dropLastCharacters (1), *release },
        { "hex one byte long", toHex (test) + "00", *release },
        { "hex with a stray letter", toHex (test).replaceSection (5, 1, "g"), *release },
        { "base64 of 31 bytes", juce::Base64::toBase64 (test.data(), 31), *release },
        { "base64 of 33 bytes", juce::Base64::toBase64 (juce::MemoryBlock (33, true).getData(), 33), *release },
        { "base64 with a stray character", base64.replaceSection (4, 1, "*"), *release },
        { "a file path", "/etc/passwd", *release },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto utf8 = c.value.toStdString();
        // utf8 lives through the loop body, so the pointer handed to the scoped variable stays
        // valid. nullptr leaves the variable unset.
        ScopedEnvironment env (CodeSignature::publisherKeyVariable, c.value == "<unset>" ? nullptr : utf8.c_str());
        EXPECT_EQ (CodeSignature::getPublisherKey(), c.expected);
    }
}

TEST (CodeSignature, TheBuiltHubIsSignedWithTheTestKeyNotTheReleaseKey)
{
    const auto hub = hubtest::hubProgram();
    ASSERT_TRUE (hub.existsAsFile()) << hub.getFullPathName();

    // And so is the next release that the local update archives carry.
    const auto next = hubtest::nextReleaseProgram();
    ASSERT_TRUE (next.existsAsFile()) << next.getFullPathName();

    for (const auto& program : { hub, next })
    {
        SCOPED_TRACE (program.getFullPathName());
        EXPECT_EQ (CodeSignature::verifyFile (program, testKey()), Status::valid);
        // The release key must reject both programs, so passing builds cannot come from signing
        // with the release key.
        EXPECT_EQ (CodeSignature::verifyFile (program, *CodeSignature::parsePublicKey (CodeSignature::releasePublisherKey)),
                   Status::badSignature);
    }
}
