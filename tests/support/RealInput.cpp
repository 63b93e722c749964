/*
 * Runs xdotool and xwininfo as child processes while pumpUntil keeps the message loop turning, so
 * the framework handles the events the tools cause while the test waits. Points in framework
 * coordinates go through toPhysicalPixels before reaching the server. waitForHeldEvents waits for
 * the window's own listener to report the pointer's arrival, and waitUntilMapped polls xwininfo
 * until the server's idea of the window matches the framework's. waitForQuestionBox joins
 * openQuestionBox with waitUntilMapped, and handedToPrivateDisplay splits a test between the
 * parent and a child on its own X server.
 */
#include "support/RealInput.h"

#include "support/ChildTestProcess.h"
#include "support/PrivateXServer.h"
#include "support/QuestionBoxes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace hubtest
{

bool handedToPrivateDisplay (int screenWidth, int screenHeight)
{
    // The child runs this same test body, so it must carry on here instead of starting yet another
    // server and child.
    if (isChildProcess())
        return false;

    // The server lives until this returns, after the child has finished, and is then terminated;
    // outcomes are recorded through EXPECT_TRUE, and the return value only tells the caller to
    // stop.
    PrivateXServer server (screenWidth, screenHeight);
    EXPECT_TRUE (server.getDisplay().isNotEmpty()) << "Xvfb did not start: " << server.getErrors();
    // Without a display no child runs; the failure is already recorded, and true still ends the
    // parent's test.
    if (server.getDisplay().isNotEmpty())
    {
        const auto run = runCurrentTestInChild ({ { "DISPLAY", server.getDisplay() } });
        EXPECT_TRUE (run.passed()) << "child exit code " << run.exitCode << "\n" << run.output;
    }
    return true;
}

bool xdotool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command ("xdotool");
    command.addArray (args);
    if (! process.start (command, 0))
        return false;
    // Waiting through pumpUntil instead of blocking lets the framework handle events the tool's
    // action produces; when pumpUntil gives up, the tool is killed and counts as failed.
    if (! pumpUntil ([&process] { return ! process.isRunning(); }))
    {
        process.kill();
        process.waitForProcessToFinish (5000);   // reaps it
        return false;
    }
    return process.getExitCode() == 0;
}

juce::Point<int> toPhysicalPixels (juce::Point<int> screenPoint)
{
    // The global scale factor multiplies framework coordinates into server pixels, e.g. at scale
    // 1.5 the point (100, 40) becomes (150, 60).
    return (screenPoint.toFloat() * juce::Desktop::getInstance().getGlobalScaleFactor()).roundToInt();
}

bool movePointerTo (juce::Point<int> screenPoint)
{
    const auto pixel = toPhysicalPixels (screenPoint);
    // The corner move has no --sync; the second move then always has distance to travel, and
    // --sync returns once the server reports it.
    return xdotool ({ "mousemove", "0", "0" })
           && xdotool ({ "mousemove", "--sync", juce::String (pixel.x), juce::String (pixel.y) });
}

bool clickAt (juce::Point<int> screenPoint, int button)
{
    // The click goes wherever the pointer is, so it is skipped when the move failed.
    return movePointerTo (screenPoint) && xdotool ({ "click", juce::String (button) });
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool waitWithNudges (const std::function<bool()>& condition, int rounds)
{
    // Each round waits up to 1500 ms; after a failing round the pointer moves one pixel,
    // alternately right and left, so every pair of nudges puts it back. With 20 rounds the whole
    // wait is at most 21 × 1.5 s = 31.5 s.
    for (int nudge = 0; nudge < rounds; ++nudge)
    {
        if (pumpUntil (condition, 1500))
            return true;
        xdotool ({ "mousemove_relative", "--", nudge % 2 == 0 ? "1" : "-1", "0" });
    }
    // One more wait, so the event caused by the last nudge is still given its chance.
    return pumpUntil (condition, 1500);
}
#pragma GCC diagnostic pop

bool waitForHeldEvents (juce::Component& topLevel)
{
    return waitForHeldEvents (topLevel, topLevel.getLocalBounds().getCentre());
}

bool waitForHeldEvents (juce::Component& topLevel, juce::Point<int> localPoint)
{
    struct MoveSeen : juce::MouseListener
    {
        bool seen = false;
        void mouseEnter (const juce::MouseEvent&) override { seen = true; }
        void mouseMove (const juce::MouseEvent&) override { seen = true; }
    } moveSeen;

    // True asks for events of all nested children too, so a move landing over a child also counts
    // as seen.
    topLevel.addMouseListener (&moveSeen, true);
    const bool seen = movePointerTo (topLevel.localPointToGlobal (localPoint))
                      && pumpUntil ([&moveSeen] { return moveSeen.seen; });
    // moveSeen lives on the stack, so it must be removed before it goes out of scope, whether or
    // not the move was seen.
    topLevel.removeMouseListener (&moveSeen);
    return seen;
}

bool waitUntilMapped (juce::Component& topLevel)
{
    // Holds the last poll's comparison for the failure message below.
    juce::String lastSeen = "no window yet";
    auto mappedWhereTheFrameworkThinks = [&topLevel, &lastSeen]
    {
        auto* peer = topLevel.getPeer();
        if (peer == nullptr)
            return false;

        juce::ChildProcess process;
        // The peer's native handle is the X window id, which xwininfo takes in hex.
        const auto id = "0x" + juce::String::toHexString ((juce::pointer_sized_int) peer->getNativeHandle());
        if (! process.start (juce::StringArray { "xwininfo", "-id", id }))
            return false;
        const auto info = process.readAllProcessOutput();
        process.waitForProcessToFinish (-1);   // reaps it; it ended with its output

        const auto valueOf = [&info] (const juce::String& label)
        {
            // The rest of the label's line, e.g. "  Width: 640" gives "640"; a missing label gives
            // an empty string, whose getIntValue is 0.
            return info.fromFirstOccurrenceOf (label, false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        };
        // At a window scale the framework's whole coordinates stand for the
        // server's pixels only to within one of its own units.
        const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        const auto topLeft = topLevel.getScreenPosition().toFloat() * scale;
        // At scale 1 the slack is 1.01, so only a difference of 0 or 1 pixel passes; at scale 1.5
        // it is 2.51.
        const auto slack = juce::jmax (1.0f, scale) + 0.01f;
        const auto size = topLevel.getBounds().getBottomRight().toFloat() * scale - topLevel.getPosition().toFloat() * scale;
        lastSeen = valueOf ("Map State:") + " at " + valueOf ("Absolute upper-left X:") + ","
                   + valueOf ("Absolute upper-left Y:") + " size " + valueOf ("Width:") + "x" + valueOf ("Height:")
                   + ", the framework's " + topLeft.toString() + " size " + size.toString();
        // All five values must agree: at scale 1, with the framework's top-left x of 100, a
        // reported 101 passes and 102 fails.
        return valueOf ("Map State:") == "IsViewable"
               && std::abs ((float) valueOf ("Absolute upper-left X:").getIntValue() - topLeft.x) < slack
               && std::abs ((float) valueOf ("Absolute upper-left Y:").getIntValue() - topLeft.y) < slack
               && std::abs ((float) valueOf ("Width:").getIntValue() - size.x) < slack
               && std::abs ((float) valueOf ("Height:").getIntValue() - size.y) < slack;
    };

    // The server knows where the window is and how large; the framework
    // learns it from the server's notifications (a window manager may place
    // the window after the framework asked for a place). Input aimed by the
    // framework's idea lands right once the two agree.
    if (pumpUntil (mappedWhereTheFrameworkThinks))
        return true;
    std::cerr << "the window was not shown where the framework puts it: " << lastSeen << std::endl;
    return false;
}

juce::AlertWindow* waitForQuestionBox (const juce::String& title)
{
    // Assigned on every poll, so after a timeout it holds whatever box was on top last, possibly
    // one with another title.
    juce::AlertWindow* box = nullptr;
    pumpUntil ([&]
    {
        box = openQuestionBox();
        // The peer is required as well, since waitUntilMapped below asks the server about the
        // peer's window.
        return box != nullptr && box->getName() == title && box->isShowing() && box->getPeer() != nullptr;
    });
    if (box == nullptr || box->getName() != title)
        return nullptr;
    // A box inside the Hub's window shows once that window does.
    EXPECT_TRUE (waitUntilMapped (*box->getTopLevelComponent()));
    return box;
}

} // namespace hubtest
