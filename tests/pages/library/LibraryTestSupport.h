#pragma once

// The library page inside the real main window, against the local web
// service as the demo user: question boxes answered with real X input.

#include "app/MainComponentTestSupport.h"
#include "downloads/InstalledRecord.h"
#include "platform/KnownFolders.h"
#include "support/MakeFolder.h"
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
#include "platform/FaultInjection.h"
#include "ui/kit/FolderChooser.h"
#include "ui/kit/QuestionBox.h"

#include <sys/stat.h>

namespace librarytest
{
using namespace maintest;

/** A download of a fixture archive that the service holds back until the
    test releases it (a download that stays running). */
inline webservice::ScriptedReply heldArchive (const std::string& layout)
{
    webservice::ScriptedReply reply;
    reply.bodyFile = webservice::fixtureArchive (layout);
    reply.headers.emplace ("Content-Type", "application/zip");
    reply.hold = true;
    return reply;
}

class LibraryPageTest : public MainComponentTest
{
protected:
    LibraryPage& page() { return *main->getLibraryPage(); }
    DownloadManager& downloads() { return *main->getDownloadManager(); }

    /** Signs the demo user in and waits for the library's rows. */
    MainComponent& openLibraryAs (const juce::String& email, const juce::String& password, int rows)
    {
        auto& hub = openWindow();
        EXPECT_TRUE (hubtest::waitUntilMapped (*window));
        EXPECT_TRUE (signIn (hub.getAuthManager(), email, password, false));
        EXPECT_TRUE (waitForPage (1));
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return page().getList().getNumRows() == rows; }))
            << page().getList().getNumRows() << " rows";
        hubtest::pumpPostedMessages();
        return hub;
    }

    juce::StringArray rowIds()
    {
        juce::StringArray ids;
        for (int i = 0; i < page().getList().getNumRows(); ++i)
            ids.add (page().getList().getRow (i)->getProduct().id);
        return ids;
    }

    GlassProductRow& row (const juce::String& id)
    {
        auto* r = page().getList().findRow (id);
        EXPECT_NE (r, nullptr) << id;
        return *r;
    }

    /** A real click at the centre of a component's visible area. */
    static bool click (juce::Component& c)
    {
        auto area = c.getScreenBounds();
        if (auto* glass = dynamic_cast<GlassButton*> (&c))
            area = glass->getPanelBounds().toNearestInt() + c.getScreenPosition();
        return hubtest::clickAt (area.getCentre());
    }

    /** The question box on screen with this title, once input reaches it. */
    static juce::AlertWindow* waitForBox (const juce::String& title)
    {
        auto* box = hubtest::waitForQuestionBox (title);
        return box;
    }

    static bool noBoxOpen()
    {
        return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
    }

    /** Clicks the box's button with this text and waits until it closed. */
    static bool answer (const juce::String& title, const juce::String& buttonText)
    {
        auto* box = waitForBox (title);
        if (box == nullptr)
            return false;

        juce::Component::SafePointer<juce::AlertWindow> safe (box);
        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == buttonText)
            {
                if (! hubtest::clickAt (button->getScreenBounds().getCentre()))
                    return false;
                return hubtest::pumpUntil ([safe] { return safe == nullptr; });
            }
        ADD_FAILURE() << "no button " << buttonText;
        return false;
    }

    /** Escape pressed on the box (after a click on its title area gives it
        the input focus); waits until it closed. */
    static bool escape (const juce::String& title)
    {
        auto* box = waitForBox (title);
        if (box == nullptr)
            return false;

        juce::Component::SafePointer<juce::AlertWindow> safe (box);
        const auto spot = box->getScreenBounds().getTopLeft() + juce::Point<int> (box->getWidth() / 2, 8);
        return hubtest::clickAt (spot) && hubtest::xdotool ({ "key", "Escape" })
               && hubtest::pumpUntil ([safe] { return safe == nullptr; });
    }

    /** The product's download requests seen by the web service, in order. */
    juce::StringArray downloadRequests() const
    {
        juce::StringArray ids;
        for (const auto& r : server.requests())
            if (r.path.rfind ("/api/downloads/", 0) == 0)
                ids.add (juce::String (r.path.substr (15)));
        return ids;
    }

    /** A file (and its folder) with the text. */
    static juce::File makeFile (const juce::File& file, const juce::String& text = "x")
    {
        EXPECT_TRUE (hubtest::makeFolder (file.getParentDirectory()));
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    /** The screenshot of the window, written when HUB_SCREENSHOT_DIR is set. */
    void screenshot (const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable ("HUB_SCREENSHOT_DIR", {});
        if (folder.isEmpty() || window == nullptr)
            return;

        hubtest::pumpFor (300);
        juce::Component* top = window.get();
        auto image = top->createComponentSnapshot (top->getLocalBounds(), true, 1.0f);
        juce::File out (juce::File (folder).getChildFile (name + ".png"));
        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }
};

} // namespace librarytest
