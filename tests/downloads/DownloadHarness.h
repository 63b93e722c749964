#pragma once

// A download manager wired to the local web service, with a listener that
// records every notification and an install step that records the order of
// installs and can be held open by a test.

#include "downloads/DownloadManager.h"
#include "services/HubSettings.h"
#include "support/TestEnvironment.h"
#include "WebServiceFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace downloadtest
{

enum class Event { started, progress, finished, failed };

struct RecordedEvent
{
    Event type;
    DownloadTaskSnapshot snapshot;
};

/** Records notifications as they arrive on the message thread. */
class EventRecorder : public DownloadManager::Listener
{
public:
    void downloadStarted (const DownloadTaskSnapshot& s) override   { events.push_back ({ Event::started, s }); }
    void downloadProgress (const DownloadTaskSnapshot& s) override  { events.push_back ({ Event::progress, s }); }
    void downloadFinished (const DownloadTaskSnapshot& s) override  { events.push_back ({ Event::finished, s }); }
    void downloadFailed (const DownloadTaskSnapshot& s) override    { events.push_back ({ Event::failed, s }); }

    std::vector<RecordedEvent> eventsFor (const juce::String& id) const
    {
        std::vector<RecordedEvent> result;
        for (const auto& e : events)
            if (e.snapshot.productId == id)
                result.push_back (e);
        return result;
    }

    /** The last finished or failed notification of the product, if any. */
    const RecordedEvent* endOf (const juce::String& id) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->snapshot.productId == id && (it->type == Event::finished || it->type == Event::failed))
                return &*it;
        return nullptr;
    }

    bool hasEnded (const juce::String& id) const { return endOf (id) != nullptr; }

    std::vector<RecordedEvent> events;
};

/** Stands in for the install pipeline: records which products installed in
    which order, and holds the install of chosen products until released (or
    until the task is cancelled, when holdUntilCancelled is set). */
class RecordingInstaller
{
public:
    InstallOutcome install (InstallContext& context, const InstallJob& job)
    {
        juce::ignoreUnused (context);
        std::unique_lock<std::mutex> hold (lock);
        started.push_back (job.productId);
        jobs.push_back (job);
        changed.notify_all();

        // The cancel flag changes without a notification here: look again
        // every few milliseconds.
        while (! changed.wait_for (hold, std::chrono::milliseconds (5), [&]
               {
                   if (held.count (job.productId) == 0)
                       return true;
                   return holdUntilCancelled && job.cancelled != nullptr && job.cancelled->load();
               }))
        {
        }

        order.push_back (job.productId);
        if (onInstall)
            onInstall (job);

        InstallOutcome outcome;
        outcome.installed = failing.count (job.productId) == 0;
        outcome.error = outcome.installed ? juce::String() : juce::String ("Install step refused");
        outcome.installedPaths.add (job.archiveFile.getFullPathName());
        return outcome;
    }

    DownloadManager::Installer asInstaller()
    {
        return [this] (InstallContext& context, const InstallJob& job) { return install (context, job); };
    }

    void holdInstall (const juce::String& id)
    {
        const std::lock_guard<std::mutex> g (lock);
        held.insert (id);
    }

    void releaseInstall (const juce::String& id)
    {
        {
            const std::lock_guard<std::mutex> g (lock);
            held.erase (id);
        }
        changed.notify_all();
    }

    /** Runs the message loop until the product's install has begun. */
    bool waitUntilStarted (const juce::String& id)
    {
        return hubtest::pumpUntil ([&]
        {
            const std::lock_guard<std::mutex> g (lock);
            return std::find (started.begin(), started.end(), id) != started.end();
        });
    }

    std::vector<juce::String> installOrder() const
    {
        const std::lock_guard<std::mutex> g (lock);
        return order;
    }

    std::vector<juce::String> startedInstalls() const
    {
        const std::lock_guard<std::mutex> g (lock);
        return started;
    }

    std::vector<InstallJob> installJobs() const
    {
        const std::lock_guard<std::mutex> g (lock);
        return jobs;
    }

    std::set<juce::String> failing;
    bool holdUntilCancelled = false;
    std::function<void (const InstallJob&)> onInstall;   // runs on the worker

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    std::set<juce::String> held;
    std::vector<juce::String> started;
    std::vector<juce::String> order;
    std::vector<InstallJob> jobs;
};

/** A fresh folder root, the web service on a loopback port as the API
    origin, and a manager whose token is "secret-token". */
class DownloadHarness
{
public:
    explicit DownloadHarness (bool useRecordingInstaller = true)
    {
        started = service.start();
        ::setenv ("QUORVELLE_API_ORIGIN", service.origin().c_str(), 1);
        manager = std::make_unique<DownloadManager> (DownloadManager::TokenSource ([] { return juce::String ("secret-token"); }));
        if (useRecordingInstaller)
            manager->setInstaller (installer.asInstaller());
        manager->addListener (&recorder);
    }

    ~DownloadHarness()
    {
        service.release();
        destroyManager();
        ::unsetenv ("QUORVELLE_API_ORIGIN");
    }

    void destroyManager()
    {
        if (manager != nullptr)
        {
            manager->removeListener (&recorder);
            manager.reset();
        }
    }

    static juce::String apiPath (const juce::String& id) { return "/api/downloads/" + id; }

    void scriptDownload (const juce::String& id, const webservice::ScriptedReply& reply)
    {
        service.script ("GET", apiPath (id).toStdString(), reply);
    }

    static webservice::ScriptedReply archiveReply (const std::string& body)
    {
        auto reply = webservice::ScriptedReply::text (200, body, "application/zip");
        return reply;
    }

    void queue (const juce::String& id, const juce::String& downloadUrl = {}, juce::int64 size = 0)
    {
        manager->queueDownload (id, "Product " + id, "1.2.3", downloadUrl, size);
    }

    bool waitForEnd (const juce::String& id)
    {
        return hubtest::pumpUntil ([&] { return recorder.hasEnded (id); });
    }

    /** The state of the product's latest entry in the task list. */
    juce::int32 entryState (const juce::String& id) const
    {
        const auto tasks = manager->getTasks();
        for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
            if (it->productId == id)
                return it->state;
        return -1;
    }

    bool waitForEntryState (const juce::String& id, juce::int32 state)
    {
        return hubtest::pumpUntil ([&] { return entryState (id) == state; });
    }

    hubtest::ScopedFolderRoot root;
    webservice::WebServiceFixture service;
    bool started = false;
    RecordingInstaller installer;
    EventRecorder recorder;
    std::unique_ptr<DownloadManager> manager;
};

} // namespace downloadtest
