#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace hubtest
{

/** Makes the folder and those above it that are missing; succeeds when it is
    a folder afterwards, whoever made it. For a test's own folders where code
    under test may make the same ones at the same moment on a thread of its
    own (a download manager's start): the framework's createDirectory fails
    when another creator comes first. */
::testing::AssertionResult makeFolder (const juce::File& folder);

} // namespace hubtest
