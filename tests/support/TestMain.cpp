// Test programs run with the JUCE message manager alive, and with every known
// folder moved under a fresh temporary root so no test touches the real home.
#include "support/TestEnvironment.h"
#include "services/HubLog.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace
{
// The framework installs an ignoring X error handler only inside a real
// application; without one, Xlib's default handler ends the process on the
// harmless errors a display without a window manager produces (Xvfb has no
// WM_STATE atom, which every top-level window queries).
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    hubtest::TestEnvironment::initialiseProcess();
    XSetErrorHandler (ignoreXError);
    // Every line is written: tests look for the same line after each step.
    // The tests of the repeat counts set a time of their own.
    HubLog::setRepeatWindowForTesting (0);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    hubtest::TestEnvironment::shutdownProcess();
    return result;
}
