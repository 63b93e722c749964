#pragma once

// What a start meets after a Hub was killed in the middle of an update, and a
// way to hold the start's recovery at a step of its own.

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace hubtest
{

/** Installs the archive as that version of the product in this process,
    through the install pipeline as a finished download would (after a
    download manager's start work); false (with a test failure) when it
    did not install. */
bool installVersion (const juce::String& productId, const juce::String& version, const juce::File& archive);

/** Installs the archive as version 1.0.0 of the product in this process,
    then lets a child process of this test program install it again as
    2.0.0 and kill itself (SIGKILL) at the first fault-injection step named
    killStep: "everything placed" comes once every file is in place and
    flushed, before the journal's mark (a start then undoes the update).
    Works in the current folder root; false (with a test failure saying why)
    when the child did not die there. */
bool makeInterruptedUpdate (const juce::String& productId, const juce::File& archive,
                            const juce::String& killStep = "everything placed");

/** In the folder the update placed into (searched below it), rewrites one
    placed sample container and one file the update set aside (a hidden
    ".quorvelle-old-..." name) with other bytes, as a user might have since:
    whichever way the next start settles the update, undone or finished, it
    keeps one of them under another name and has that to tell. Returns the
    two files; empty (with a test failure) when one is missing. */
juce::Array<juce::File> changePlacedAndSetAside (const juce::File& folder);

/** What a settled update leaves recorded: one whole version, the older or
    the newer. */
inline bool isOneWholeVersion (const juce::String& recorded)
{
    return recorded == "1.0.0" || recorded == "2.0.0";
}

/** Holds the first fault-injection step made on the thread of that name
    (the download manager's start: "quorvelle-start") until release() or
    destruction. Steps taken while the installed-products record is being
    written ("recording", "recorded", a whole-file save's "save: ...") are
    let pass: the record's lock is held then, and the window reads the
    record. Make it before that thread starts; let it go before anything
    waits for that thread to end. */
class HeldStep
{
public:
    explicit HeldStep (const juce::String& threadName = "quorvelle-start");
    ~HeldStep();

    HeldStep (const HeldStep&) = delete;
    HeldStep& operator= (const HeldStep&) = delete;

    bool isHolding() const;
    juce::String getHeldStep() const;
    void release();

private:
    /** Shared with the hook, which a thread may still be leaving when this
        object goes. */
    struct State
    {
        juce::String threadName;
        std::mutex lock;
        std::condition_variable changed;
        bool holding = false, released = false;
        juce::String heldStep;

        void onStep (const juce::String& what);
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace hubtest
