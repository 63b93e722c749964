// The helper-process link: a child joined by one socket pair, JSON lines in
// both directions, malformed and oversized lines dropped, no descriptor of
// ours leaked into the child, and the child's end noticed.

#include "platform/HelperProcess.h"
#include "platform/JsonLineChannel.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <unistd.h>

namespace
{
using platform::HelperProcess;
using platform::JsonLineChannel;

bool processExists (int pid)
{
    // Gone, or a zombie the reaper has not collected yet.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

std::unique_ptr<HelperProcess> startShell (const juce::String& script)
{
    return HelperProcess::start (juce::File ("/bin/sh"), { "-c", script });
}

struct Received
{
    juce::Array<juce::var> messages;
    bool closed = false;
};

std::unique_ptr<JsonLineChannel> connect (HelperProcess& process, Received& into)
{
    return std::make_unique<JsonLineChannel> (process.takeSocket(),
                                              [&into] (const juce::var& m) { into.messages.add (m); },
                                              [&into] { into.closed = true; });
}
} // namespace

TEST (LineSplitter, KeepsCompleteLinesAndDropsOversizedOnesWhole)
{
    JsonLineChannel::LineSplitter splitter (8);
    std::vector<std::string> lines;
    auto collect = [&lines] (const std::string& l) { lines.push_back (l); };

    splitter.feed ("ab", 2, collect);
    splitter.feed ("c\n\n123456789012\nxy", 18, collect);   // the 12-byte line is over the limit
    splitter.feed ("z\n12345678\n", 11, collect);

    EXPECT_EQ (lines, (std::vector<std::string> { "abc", "xyz", "12345678" }));
}

TEST (JsonLineChannelParse, OnlyObjectsCount)
{
    const std::pair<const char*, bool> cases[] = {
        { "{\"ev\":\"ready\"}", true },
        { "{\"ev\":", false },
        { "[1,2]", false },
        { "42", false },
        { "\"text\"", false },
        { "not json", false },
        { "{\"ev\":\"\xc0\x80\"}", false },   // overlong NUL: not UTF-8
        { "{\"n\":9\xb9\xb9}", false },         // stray continuation bytes are no digits
    };
    for (const auto& [line, isObject] : cases)
    {
        juce::String why;
        EXPECT_EQ (JsonLineChannel::parseLine (line, &why).isObject(), isObject) << line;
        EXPECT_EQ (why.isEmpty(), isObject) << line;
    }

    // Nesting far past the reader's limit is refused without recursing into it.
    const auto deep = std::string (400000, '[');
    EXPECT_TRUE (JsonLineChannel::parseLine (deep).isVoid());
    EXPECT_TRUE (JsonLineChannel::parseLine ("{\"a\":" + std::string (100000, '[')).isVoid());
}

TEST (HelperProcess, EchoesLinesBothWaysAndEndsWhenTheHubCloses)
{
    // cat answers every line it gets: the channel's writes reach the child
    // and its replies come back as objects.
    auto process = HelperProcess::start (juce::File ("/bin/cat"), {});
    ASSERT_NE (process, nullptr);
    const int pid = process->getProcessId();

    Received received;
    auto channel = connect (*process, received);

    juce::DynamicObject::Ptr message = new juce::DynamicObject();
    message->setProperty ("cmd", "load");
    message->setProperty ("url", juce::String::fromUTF8 ("http://127.0.0.1/\xc3\xa9\n\"x\""));
    ASSERT_TRUE (channel->send (juce::var (message.get())));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return received.messages.size() == 1; }));
    EXPECT_EQ (received.messages[0].getProperty ("url", {}).toString(),
               juce::String::fromUTF8 ("http://127.0.0.1/\xc3\xa9\n\"x\""));

    // Closing our end is the child's end-of-file: it exits and is reaped.
    channel.reset();
    process.reset();
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return ! processExists (pid); }));
    EXPECT_FALSE (received.closed) << "nothing is posted after the channel is gone";
}

TEST (HelperProcess, DropsMalformedAndOversizedLinesAndReportsTheEnd)
{
    const auto big = juce::String::repeatedString ("x", (int) JsonLineChannel::maxIncomingLineBytes + 10);
    auto process = startShell ("printf '%s\\n' 'garbage' '[1]' '{\"ev\":\"first\"}';"
                               "printf '{\"ev\":\"%s\"}\\n' \"$(head -c " + juce::String ((int) JsonLineChannel::maxIncomingLineBytes + 10)
                               + " /dev/zero | tr '\\0' x)\";"
                               "printf '%s\\n' '{\"ev\":\"last\"}'");
    ASSERT_NE (process, nullptr);

    Received received;
    auto channel = connect (*process, received);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return received.closed; }));
    ASSERT_TRUE (hubtest::pumpPostedMessages());

    ASSERT_EQ (received.messages.size(), 2);
    EXPECT_EQ (received.messages[0].getProperty ("ev", {}).toString(), "first");
    EXPECT_EQ (received.messages[1].getProperty ("ev", {}).toString(), "last");
    EXPECT_FALSE (channel->send (juce::var (new juce::DynamicObject())));
}

TEST (HelperProcess, SurvivesDeeplyNestedAndGarbageLinesAndLogsEachDrop)
{
    // A fake helper: 400 000 nested brackets, a reply that is not UTF-8, an
    // array opened 100 000 deep after a stray byte, an oversized line, then
    // an object that must still arrive.
    const auto tooLong = juce::String ((int) JsonLineChannel::maxIncomingLineBytes + 10);
    auto process = startShell ("head -c 400000 /dev/zero | tr '\\0' '['; echo;"
                               "printf '\\311\\n';"
                               "printf '[\"\\242,'; head -c 100000 /dev/zero | tr '\\0' '['; echo;"
                               "printf '{\"ev\":\"\\300\\200\"}\\n';"
                               "head -c " + tooLong + " /dev/zero | tr '\\0' '['; echo;"
                               "printf '%s\\n' '{\"ev\":\"after\"}'");
    ASSERT_NE (process, nullptr);

    Received received;
    std::mutex dropLock;
    juce::StringArray dropped;
    auto channel = std::make_unique<JsonLineChannel> (process->takeSocket(),
                                                      [&received] (const juce::var& m) { received.messages.add (m); },
                                                      [&received] { received.closed = true; },
                                                      [&] (const juce::String& why)
                                                      {
                                                          std::lock_guard<std::mutex> l (dropLock);
                                                          dropped.add (why);
                                                      });
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return received.closed; }));
    ASSERT_TRUE (hubtest::pumpPostedMessages());

    ASSERT_EQ (received.messages.size(), 1);
    EXPECT_EQ (received.messages[0].getProperty ("ev", {}).toString(), "after");

    std::lock_guard<std::mutex> l (dropLock);
    ASSERT_EQ (dropped.size(), 5) << dropped.joinIntoString (" | ");
    EXPECT_TRUE (dropped[0].contains ("400000 bytes")) << dropped[0];
    for (const auto& why : dropped)
        EXPECT_TRUE (why.contains ("dropped")) << why;
    EXPECT_TRUE (dropped[4].contains ("longer than")) << dropped[4];
}

TEST (HelperProcess, ChildKeepsNoDescriptorOfOursAndAKilledChildIsNoticed)
{
    // A descriptor without close-on-exec, as a library might leave one.
    const int leaked = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (leaked, 3);

    auto process = startShell ("printf '{\"fds\":\"%s\"}\\n' \"$(ls /proc/self/fd | tr '\\n' ' ')\"; exec sleep 60");
    ASSERT_NE (process, nullptr);
    Received received;
    auto channel = connect (*process, received);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return received.messages.size() == 1; }));

    // 0, 1 and 2, plus the one ls opens to list them: nothing above 3.
    auto fds = juce::StringArray::fromTokens (received.messages[0].getProperty ("fds", {}).toString(), true);
    fds.removeEmptyStrings();
    for (const auto& fd : fds)
        EXPECT_LE (fd.getIntValue(), 3) << "descriptor " << fd << " reached the child";
    ::close (leaked);

    process->kill();
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return received.closed; }));
}

TEST (HelperProcess, MissingProgramDoesNotStart)
{
    EXPECT_EQ (HelperProcess::start (juce::File ("/nonexistent/quorvelle-webhelper"), {}), nullptr);
    EXPECT_EQ (HelperProcess::start (juce::File ("/etc/hostname"), {}), nullptr);
}

TEST (HelperProcess, StandardErrorGoesToTheFileGivenOrStaysWhenItCannotBeOpened)
{
    hubtest::ScopedFolderRoot root;
    const auto errors = root.getRoot().getChildFile ("helper-errors.log");
    ASSERT_TRUE (errors.replaceWithText ("an earlier helper's lines\n"));

    // The file starts afresh, and what the child writes to standard error
    // lands there while its standard output is still the socket.
    const auto script = juce::String ("printf 'library warning\\n' >&2; printf '{\"ev\":\"done\"}\\n'; exec sleep 60");
    auto process = HelperProcess::start (juce::File ("/bin/sh"), { "-c", script }, errors);
    ASSERT_NE (process, nullptr);
    Received received;
    auto channel = connect (*process, received);
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return received.messages.size() == 1; }));
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return errors.loadFileAsString() == "library warning\n"; }))
        << errors.loadFileAsString();
    process->kill();

    // A file in a folder that does not exist: the child still starts.
    const auto unwritable = root.getRoot().getChildFile ("missing/helper-errors.log");
    auto second = HelperProcess::start (juce::File ("/bin/sh"), { "-c", script }, unwritable);
    ASSERT_NE (second, nullptr);
    Received secondReceived;
    auto secondChannel = connect (*second, secondReceived);
    EXPECT_TRUE (hubtest::pumpUntil ([&] { return secondReceived.messages.size() == 1; }));
    EXPECT_FALSE (unwritable.exists());
    second->kill();
}
