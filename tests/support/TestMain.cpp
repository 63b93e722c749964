// Test programs run with the JUCE message manager alive, and with every known
// folder moved under a fresh temporary root so no test touches the real home.
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    hubtest::TestEnvironment::initialiseProcess();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    hubtest::TestEnvironment::shutdownProcess();
    return result;
}
