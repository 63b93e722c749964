/*
 * Builds and shows the warning given when something cannot be opened: a title, then a message
 * naming the cause, either that the item is gone or that no program is set up for its kind. The
 * message adds advice on what to set up and, when given, where the item is. whenNotOpened wraps
 * this as a failure callback for the launcher and holds the component through a SafePointer.
 */
#include "ui/kit/OpenFailureNotice.h"

#include "ui/kit/QuestionBox.h"

namespace openfailurenotice_detail
{
juce::String capitalised (const juce::String& text)
{
    // Upper-cases only the first character; an empty text stays empty.
    return text.substring (0, 1).toUpperCase() + text.substring (1);
}

juce::String whatNothingOpens (OpenFailureNotice::Kind kind)
{
    switch (kind)
    {
        case OpenFailureNotice::Kind::address: return "web pages";
        case OpenFailureNotice::Kind::mail:    return "e-mail addresses";
        case OpenFailureNotice::Kind::file:    return "this kind of file";
        case OpenFailureNotice::Kind::folder:  return "folders";
    }
    // Reached only for a value outside the listed kinds, giving an empty text.
    return {};
}

juce::String whatToSetUp (OpenFailureNotice::Kind kind)
{
    switch (kind)
    {
        case OpenFailureNotice::Kind::address: return "Choose a default web browser in your system settings, then try again.";
        case OpenFailureNotice::Kind::mail:    return "Choose a default e-mail program in your system settings, then try again.";
        case OpenFailureNotice::Kind::file:    return "Choose a program for this kind of file in your system settings, then try again.";
        case OpenFailureNotice::Kind::folder:  return "Choose a default file manager in your system settings, then try again.";
    }
    return {};
}
} // namespace openfailurenotice_detail

juce::String OpenFailureNotice::titleFor (const juce::String& what)
{
    return "Couldn't open " + what;
}

juce::String OpenFailureNotice::messageFor (const juce::String& what, Kind kind,
                                            const platform::Launcher::Failure& failure, const juce::String& address)
{
    using namespace openfailurenotice_detail;
    using Cause = platform::Launcher::Failure::Cause;

    // E.g. with what "the report", kind file and cause missing: "The report could not be opened:
    // it is no longer there."
    juce::String message = capitalised (what) + " could not be opened: ";
    // Any cause other than missing is taken to mean that no program is set up for the kind.
    if (failure.cause == Cause::missing)
        message << "it is no longer there.";
    else
        message << "no program on this computer is set up to open " << whatNothingOpens (kind) << ".\n\n"
                << whatToSetUp (kind);

    if (address.isNotEmpty())
        message << (kind == Kind::file || kind == Kind::folder ? "\n\nIt is at " : "\n\nThe address is ") << address;
    return message;
}

void OpenFailureNotice::show (const juce::String& what, Kind kind, const platform::Launcher::Failure& failure,
                              juce::Component* near, const juce::String& address)
{
    // Centred over the window: over a small component (a link) the box would
    // hang off the window's side.
    QuestionBox::tell (juce::MessageBoxIconType::WarningIcon, titleFor (what), messageFor (what, kind, failure, address),
                       near != nullptr ? near->getTopLevelComponent() : nullptr);
}

platform::Launcher::FailureCallback OpenFailureNotice::whenNotOpened (const juce::String& what, Kind kind,
                                                                      juce::Component* near, const juce::String& address)
{
    // The SafePointer turns null if the component is deleted before the launcher reports, so show
    // then receives null and passes no window to the box.
    juce::Component::SafePointer<juce::Component> component (near);
    // The texts and kind are captured by value, so the callback does not depend on the caller's
    // arguments living on.
    return [what, kind, component, address] (const platform::Launcher::Failure& failure)
    {
        // Said also when the component went meanwhile: the user asked for it.
        show (what, kind, failure, component.getComponent(), address);
    };
}
