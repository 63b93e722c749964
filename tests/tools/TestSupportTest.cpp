// The tests' own support: a wait in a test's child ends within the time the
// child has left and names itself; a test's folder is made whoever else
// makes it at the same moment.

#include "support/ChildTestProcess.h"
#include "support/MakeFolder.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST (TestSupport, aWaitInAChildEndsWithinTheChildsTimeAndSaysWhichWaitGaveUp)
{
    if (hubtest::isChildProcess())
    {
        // Never true: the child's time, not the hang ceiling, ends the wait.
        const auto started = hubtest::steadyNowMs();
        const bool held = hubtest::pumpUntil ([] { return false; });
        std::cout << "[          ] the wait held: " << held << " after " << (hubtest::steadyNowMs() - started) << " ms" << std::endl;
        return;
    }

    // 20 s: the child keeps 4 s of them to report.
    const auto started = hubtest::steadyNowMs();
    const auto run = hubtest::runCurrentTestInChild ({}, 20000);
    const auto tookMs = hubtest::steadyNowMs() - started;
    EXPECT_FALSE (run.passed()) << run.output;
    EXPECT_FALSE (run.output.contains ("[child timed out")) << run.output;
    EXPECT_TRUE (run.output.contains ("pumpUntil at tests/tools/TestSupportTest.cpp:")) << run.output;
    EXPECT_TRUE (run.output.contains ("the time this test's child had left")) << run.output;
    EXPECT_TRUE (run.output.contains ("the wait held: 0 after")) << run.output;
    EXPECT_LT (tookMs, 20000);
}

TEST (TestSupport, aFolderIsMadeWhoeverElseMakesItAtTheSameMoment)
{
    hubtest::ScopedFolderRoot root;

    // Eight makers of the same deep folders, let go at once.
    for (int round = 0; round < 50; ++round)
    {
        const auto folder = root.getRoot().getChildFile ("round " + juce::String (round) + "/a/b/c/d");
        std::atomic<int> ready { 0 }, failed { 0 };
        std::vector<std::thread> makers;
        for (int i = 0; i < 8; ++i)
            makers.emplace_back ([&]
            {
                for (++ready; ready.load() < 8;) {}
                if (! hubtest::makeFolder (folder))
                    ++failed;
            });
        for (auto& t : makers)
            t.join();
        ASSERT_EQ (failed.load(), 0) << folder.getFullPathName();
        ASSERT_TRUE (folder.isDirectory());
    }

    // What is in the way stays a failure, with the reason.
    const auto file = root.getRoot().getChildFile ("a-file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const auto blocked = hubtest::makeFolder (file.getChildFile ("below"));
    EXPECT_FALSE (blocked);
    EXPECT_TRUE (juce::String (blocked.message()).contains (file.getFullPathName())) << blocked.message();
    EXPECT_FALSE (hubtest::makeFolder (file));
    EXPECT_TRUE (file.existsAsFile());
}
