// Two processes on one set of folders recording installs at the same time:
// every entry either writes must be in the record afterwards.

#include <gtest/gtest.h>

#include "downloads/InstalledRecord.h"
#include "platform/KnownFolders.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <cstdlib>

namespace
{
// Reads a variable the parent passes to the child; an unset one yields an empty String.
juce::String childValue (const char* name)
{
    const auto* v = std::getenv (name);
    return v != nullptr ? juce::String::fromUTF8 (v) : juce::String();
}

// Each child records this many entries, so every round checks 2 × 40 = 80 ids.
constexpr int entriesPerProcess = 40;
} // namespace

// Child role: records its own products one install at a time, as finishing
// installs do, once the parent says go.
TEST (InstalledRecordChild, DISABLED_RecordMany)
{
    // HUBTEST_ROOT is set only when the parent spawns this test, so running it directly skips it;
    // the root override then points the child's folders at the parent's root.
    if (childValue ("HUBTEST_ROOT").isEmpty())
        GTEST_SKIP() << "runs only as a child";
    ::setenv (platform::KnownFolders::rootOverrideVariable, childValue ("HUBTEST_ROOT").toRawUTF8(), 1);

    const juce::File go (childValue ("HUBTEST_GO"));
    // Waiting for the go file lets both children start recording at nearly the same moment, so
    // their writes overlap.
    ASSERT_TRUE (hubtest::waitWithoutMessageLoop ([&] { return go.exists(); }));

    const auto tag = childValue ("HUBTEST_TAG");
    for (int i = 0; i < entriesPerProcess; ++i)
    {
        // Ids such as "a-0" to "b-39" are distinct across both children, so any id missing
        // afterwards is a lost write.
        const auto id = tag + "-" + juce::String (i);
        ASSERT_TRUE (InstalledRecord::recordInstall (id, "1.0.0", { "/opt/products/" + id }));
    }
}

TEST (InstalledRecordProcesses, TwoProcessesRecordingAtOnceNeverLoseAnEntry)
{
    constexpr int rounds = 4;
    // Summed over all rounds only for the summary line; each missing id already fails through the
    // EXPECT below.
    int lost = 0;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        hubtest::ScopedFolderRoot root;
        const auto go = root.getRoot().getChildFile ("go");

        // Each in another session: another runtime folder, or none.
        std::vector<std::unique_ptr<hubtest::SpawnedProcess>> children;
        for (const auto* tag : { "a", "b" })
        {
            juce::StringPairArray values;
            values.set ("HUBTEST_ROOT", root.getRoot().getFullPathName());
            values.set ("HUBTEST_GO", go.getFullPathName());
            values.set ("HUBTEST_TAG", tag);
            // Child "a" gets a runtime folder below the root and child "b" an empty value, so the
            // two run as in different sessions.
            values.set ("XDG_RUNTIME_DIR", juce::String (tag) == "a" ? root.getRoot().getChildFile ("run-a").getFullPathName()
                                                                      : juce::String());
            children.push_back (std::make_unique<hubtest::SpawnedProcess> (
                hubtest::selfTestArguments ("InstalledRecordChild.DISABLED_RecordMany"), values));
            ASSERT_TRUE (children.back()->started());
        }
        // Go is created only after both children have started, so neither gets a head start.
        ASSERT_TRUE (go.create());
        for (auto& child : children)
            ASSERT_EQ (child->waitForExit (hubtest::childTimeoutMs), std::optional<int> (0));

        const auto record = InstalledRecord::load();
        for (const auto* tag : { "a", "b" })
            for (int i = 0; i < entriesPerProcess; ++i)
            {
                const auto id = juce::String (tag) + "-" + juce::String (i);
                // Loaded once after both children have exited, so it shows the final state of the
                // shared record.
                if (! record.hasProperty (id))
                    ++lost;
                EXPECT_TRUE (record.hasProperty (id)) << id;
            }
    }
    std::cout << "[ record ] " << rounds << " rounds of 2 processes x " << entriesPerProcess
              << " installs recorded at once; entries lost: " << lost << std::endl;
}
