#pragma once

// The administration page in the real main window, signed in as the demo
// administrator against the local web service.

#include "admin/AdminPage.h"
#include "admin/ComposeSheet.h"
#include "app/MainComponentTestSupport.h"
#include "services/HttpClient.h"
#include "support/QuestionBoxes.h"
#include "support/RealInput.h"
#include "ui/kit/QuestionBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace admintest
{
inline const std::string productsPath = "/api/admin/products.php";
inline const std::string usersPath = "/api/admin/users.php";
inline const std::string sentPath = "/api/admin/messages.php";

class AdminPageTest : public maintest::MainComponentTest
{
protected:
    /** Opens the window, signs in as the administrator and opens the admin
        page on its Products tab, with the catalogue loaded. */
    AdminPage& openAdminPage()
    {
        auto& hub = openWindow();
        EXPECT_TRUE (signIn (hub.getAuthManager(), maintest::adminEmail, maintest::adminPassword, false));
        EXPECT_TRUE (hubtest::pumpUntil ([&] { return bar().adminButton.isVisible(); }));
        EXPECT_TRUE (waitForPage (1));
        bar().adminButton.triggerClick();
        EXPECT_TRUE (waitForPage (5));
        EXPECT_TRUE (waitForRow ("Tallowmere"));
        return *hub.getAdminPage();
    }

    AdminPage& page() { return *main->getAdminPage(); }

    void chooseTab (int index)
    {
        page().getTabBar().getChip (index)->triggerClick();
        hubtest::pumpPostedMessages();
    }

    std::vector<ListRow*> rows()
    {
        std::vector<ListRow*> result;
        auto& list = page().getRowList();
        for (int i = 0; i < list.getNumEntries(); ++i)
            if (auto* row = dynamic_cast<ListRow*> (list.getEntry (i)))
                result.push_back (row);
        return result;
    }

    juce::StringArray rowTitles()
    {
        juce::StringArray titles;
        for (auto* row : rows())
            titles.add (row->getTitle());
        return titles;
    }

    juce::String heading()
    {
        auto& list = page().getRowList();
        if (list.getNumEntries() > 0)
            if (auto* h = dynamic_cast<ListHeading*> (list.getEntry (0)))
                return h->getText();
        return {};
    }

    ListRow* findRow (const juce::String& title)
    {
        for (auto* row : rows())
            if (row->getTitle() == title)
                return row;
        return nullptr;
    }

    bool waitForRow (const juce::String& title)
    {
        return hubtest::pumpUntil ([&] { return main != nullptr && main->getAdminPage() != nullptr && findRow (title) != nullptr; });
    }

    /** The editor of the sheet's field with that key. */
    static juce::TextEditor* fieldEditor (EditSheet& sheet, const juce::String& key)
    {
        for (auto& row : sheet.getContent().getRows())
            if (row.key == key)
                return row.editor;
        return nullptr;
    }

    /** The open question box, once it is on screen and mapped. */
    static juce::AlertWindow* waitForBox()
    {
        juce::AlertWindow* box = nullptr;
        hubtest::pumpUntil ([&box]
        {
            box = hubtest::openQuestionBox();
            return box != nullptr && box->isShowing() && box->getPeer() != nullptr;
        });
        if (box != nullptr)
        {
            EXPECT_TRUE (hubtest::waitUntilMapped (*box->getTopLevelComponent()));
        }
        return box;
    }

    /** Clicks the box's button with real pointer input; returns the box's title. */
    static juce::String answerBox (const juce::String& buttonText)
    {
        auto* box = waitForBox();
        if (box == nullptr)
        {
            ADD_FAILURE() << "no question box";
            return {};
        }
        const auto message = box->getName();
        std::optional<juce::Point<int>> spot;
        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == buttonText)
                spot = button->getScreenBounds().getCentre();
        EXPECT_TRUE (spot.has_value()) << buttonText;
        // The click runs the message loop, which closes and deletes the box.
        if (spot)
            EXPECT_TRUE (hubtest::clickAt (*spot));
        EXPECT_TRUE (hubtest::pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
        hubtest::pumpPostedMessages();
        return message;
    }

    /** The store's catalogue as the web service gives it now. */
    juce::var storeCatalogue()
    {
        HttpRequest request;
        request.url = juce::String (server.origin()) + "/api/products/?platform=win";
        auto response = HttpClient::perform (request);
        return juce::JSON::parse (response.bodyAsText());
    }

    /** Saves a picture of the whole window (sheets included) for the docs. */
    void saveScreenshot (const juce::String& name)
    {
        hubtest::pumpPostedMessages();
        hubtest::pumpFor (300);
        auto* top = main->getTopLevelComponent();
        auto image = top->createComponentSnapshot (top->getLocalBounds(), true, 1.0f);
        auto folder = hubtest::binaryDir().getChildFile ("screenshots");
        folder.createDirectory();
        auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    static juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
    static juce::String dot() { return juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00b7) + "  "; }
};
} // namespace admintest
