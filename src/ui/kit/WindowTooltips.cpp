#include "ui/kit/WindowTooltips.h"

namespace
{
// How often the window checks whether its tooltip window can go, while it has one.
constexpr int checkPeriodMs = 500;
} // namespace

WindowTooltips::WindowTooltips (int delayBeforeTipMs)
    : delayMs (delayBeforeTipMs)
{
}

WindowTooltips::~WindowTooltips()
{
    attachTo (nullptr);
}

void WindowTooltips::attachTo (juce::Component* newWindow)
{
    if (window.getComponent() == newWindow)
        return;

    if (window != nullptr)
        window->removeMouseListener (this);
    stopTimer();
    tooltipWindow.reset();

    window = newWindow;
    if (window != nullptr)
        window->addMouseListener (this, true);
}

void WindowTooltips::mouseEnter (const juce::MouseEvent&) { pointerMoved(); }
void WindowTooltips::mouseMove (const juce::MouseEvent&)  { pointerMoved(); }
void WindowTooltips::mouseDrag (const juce::MouseEvent&)  { pointerMoved(); }

void WindowTooltips::mouseExit (const juce::MouseEvent&)
{
    // Moving between two controls is an exit and an enter: whether the
    // pointer has left the window is checked a moment later.
    if (tooltipWindow != nullptr)
        startTimer (1);
}

void WindowTooltips::pointerMoved()
{
    lastMove = juce::Time::getMillisecondCounter();
    if (window == nullptr)
        return;

    if (tooltipWindow == nullptr)
    {
        tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, delayMs);
        window->addChildComponent (*tooltipWindow);
    }
    if (getTimerInterval() != checkPeriodMs)
        startTimer (checkPeriodMs);
}

bool WindowTooltips::pointerIsOverWindow() const
{
    // The pointer's last known component: no question to the display.
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    return window != nullptr && under != nullptr && (under == window.getComponent() || window->isParentOf (under));
}

void WindowTooltips::timerCallback()
{
    if (getTimerInterval() != checkPeriodMs)
        startTimer (checkPeriodMs);

    const auto restedMs = juce::Time::getMillisecondCounter() - lastMove;
    const bool tipShowing = tooltipWindow != nullptr && tooltipWindow->isVisible();
    // Resting longer than a tip takes to show, with none showing: nothing
    // more will show until the pointer moves again.
    const bool restingWithoutTip = ! tipShowing && restedMs > (juce::uint32) (delayMs + 2 * checkPeriodMs);

    if (tooltipWindow == nullptr || ! pointerIsOverWindow() || restingWithoutTip)
    {
        stopTimer();
        tooltipWindow.reset();
    }
}
