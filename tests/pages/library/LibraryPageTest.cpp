// The library page in the main window against the local web service as the
// demo user: its rows and chips, installing "001" with its sound library,
// the questions on the way (answered with real X input), cancelling,
// uninstalling, the installation paths, launching, and sign-in changes
// while a catalogue reply is on its way.

#include "pages/library/LibraryTestSupport.h"

#include "downloads/InstallJournal.h"
#include "platform/MenuShortcut.h"
#include "services/HubLog.h"
#include "support/InterruptedUpdate.h"
#include "support/MakeFolder.h"
#include "WebServiceFixture.h"

#include <set>

using namespace librarytest;

namespace
{

/** A catalogue body in which the only owned product has this id. */
std::string catalogueOwning (const std::string& id, const std::string& name)
{
    // One product that is active, owned and built for "win", so the page shows it as its only row;
    // id and name are spliced into the JSON as raw text.
    return "{\"products\":[{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"version\":\"1.0\",\"category\":\"Marker\","
           "\"active\":true,\"isOwned\":true,\"platforms\":[\"win\"]}]}";
}
} // namespace

//==============================================================================
TEST_F (LibraryPageTest, showsExactlyTheOwnedActiveProductsWithTheirChips)
{
    RUN_ON_OWN_DISPLAY();
    openLibraryAs (demoEmail, demoPassword, 4);

    // 005 is not the demo user's; 006 is not active (a companion).
    EXPECT_EQ (rowIds(), juce::StringArray ({ "001", "002", "003", "004" }));
    // The inactive 006 is not a row but is kept as the page's one companion product.
    EXPECT_EQ (page().getCompanionProducts().size(), 1u);
    EXPECT_EQ (page().getCompanionProducts().front().id, "006");
    EXPECT_TRUE (page().getFilterBar().isVisible());
    EXPECT_FALSE (page().getMessageLabel().isVisible());

    EXPECT_EQ (row ("001").statusText(), juce::String::fromUTF8 ("Instruments  \xc2\xb7  94.7 KB"));
    EXPECT_EQ (row ("001").getMainButton().getButtonText(), "Install");
    // Without a Windows build the row has no main button and its status line says why instead.
    EXPECT_FALSE (row ("004").getMainButton().isVisible()) << "no Windows build";
    EXPECT_TRUE (row ("004").statusText().endsWith ("No Windows build yet"));
    screenshot ("library-demo-user");

    // A chip shows its category alone; "All" shows everything again.
    page().getFilterBar().setSelectedCategory ("Effects");
    // The chip is set and the filter applied, so the rows reflect the Effects chip before they are
    // read.
    page().applyFilter();
    EXPECT_EQ (rowIds(), juce::StringArray (juce::String ("002")));
    screenshot ("library-chip-effects");

    // A reload keeps the chip; a chip whose category is gone falls back to "All".
    main->navigateTo (NavBar::library);
    // Navigating to the library again sends a second catalogue request; the pump lets the reply
    // land before the rows are checked against the kept chip.
    ASSERT_TRUE (waitForLibraryRequests (2));
    hubtest::pumpFor (500);
    EXPECT_EQ (rowIds(), juce::StringArray (juce::String ("002")));
}

TEST_F (LibraryPageTest, installingTallowmereAsksWhereThenInstallsItsSoundLibraryFirst)
{
    RUN_ON_OWN_DISPLAY();
    openLibraryAs (demoEmail, demoPassword, 4);
    // Nothing is chosen yet, which is what makes the Install click ask the location question.
    ASSERT_FALSE (downloads().isLibraryLocationChosen());

    ASSERT_TRUE (click (row ("001").getMainButton()));
    ASSERT_NE (waitForBox ("Library location"), nullptr) << "no place chosen yet: the question comes";
    ASSERT_TRUE (answer ("Library location", "Use Default"));

    EXPECT_TRUE (downloads().isLibraryLocationChosen());
    // Queued in that order (the two downloads then run side by side).
    const auto tasks = downloads().getTasks();
    // Two tasks from one click: the sound library 006 is queued ahead of 001, which needs it.
    ASSERT_EQ (tasks.size(), 2u);
    EXPECT_EQ (tasks[0].productId, "006");
    EXPECT_EQ (tasks[1].productId, "001");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return downloadRequests().size() >= 2; }));
    EXPECT_TRUE (downloadRequests().contains ("006") && downloadRequests().contains ("001"));

    // Both install, the sound library first (a new record entry goes last).
    ASSERT_TRUE (hubtest::pumpUntil ([&]
    {
        const auto installed = InstalledRecord::getInstalledProducts();
        return installed.count ("001") > 0 && installed.count ("006") > 0;
    }));
    // The loaded record's properties come back in the record's own key order, so comparing the
    // indexes of 006 and 001 tells which entry was written first.
    const auto recordValue = InstalledRecord::load();
    auto* record = recordValue.getDynamicObject();
    ASSERT_NE (record, nullptr);
    juce::StringArray order;
    for (auto& p : record->getProperties())
        order.add (p.name.toString());
    EXPECT_LT (order.indexOf ("006"), order.indexOf ("001"));

    // The row follows: installed, idle, with its menu; the library that was
    // just placed counts as installed, so nothing offers to update it and
    // the menu can move it.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return row ("001").getProduct().installed && ! row ("001").task.has_value(); }));
    EXPECT_TRUE (downloads().isLibraryInstalled());
    EXPECT_TRUE (row ("001").soundLibraryPresent);
    // An installed, idle row hides its main button; the message prints the button's text if it is
    // still shown.
    EXPECT_FALSE (row ("001").getMainButton().isVisible()) << row ("001").getMainButton().getButtonText();
    EXPECT_TRUE (row ("001").getMoreButton().isVisible());
    juce::StringArray menuItems;
    // The menu is built directly and its item texts collected, so the check needs no open popup.
    const auto menu = row ("001").buildMoreMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        menuItems.add (it.getItem().text);
    EXPECT_TRUE (menuItems.contains (juce::String ("Move Sound Library") + juce::String::fromUTF8 ("\xe2\x80\xa6"))) << menuItems.joinIntoString (" | ");
    screenshot ("library-tallowmere-installed");
}

TEST_F (LibraryPageTest, escapeOnTheNotationOffersMeansNotNowAndOnTheLocationQuestionQueuesNothing)
{
    RUN_ON_OWN_DISPLAY();
    const auto roaming = platform::KnownFolders::getRoamingAppData();
    // These two folders make the Hub find Sibelius and Dorico, so the Install click asks both
    // setup questions before the location one.
    ASSERT_TRUE (hubtest::makeFolder (roaming.getChildFile ("Avid/Sibelius 2024")));
    ASSERT_TRUE (hubtest::makeFolder (roaming.getChildFile ("Steinberg/Dorico 5")));
    openLibraryAs (demoEmail, demoPassword, 4);

    ASSERT_TRUE (click (row ("001").getMainButton()));
    ASSERT_TRUE (escape ("Set up Sibelius?"));
    // The flag stays off: Escape on the Sibelius question counts as Not Now, and the next question
    // still comes.
    EXPECT_FALSE (downloads().installSibeliusFilesEnabled.load()) << "Escape is Not Now";
    ASSERT_TRUE (escape ("Set up Dorico?")) << "the plan went on";
    EXPECT_FALSE (downloads().installDoricoFilesEnabled.load());
    ASSERT_TRUE (escape ("Library location")) << "the plan went on";

    // Long enough for any queued download to have sent its request, so an empty request list means
    // nothing was queued.
    hubtest::pumpFor (800);
    EXPECT_TRUE (downloadRequests().isEmpty());
    EXPECT_TRUE (downloads().getTasks().empty());
    EXPECT_FALSE (downloads().isLibraryLocationChosen()) << "asked again next time";
    EXPECT_TRUE (noBoxOpen());
}

TEST_F (LibraryPageTest, cancelOnTallowmereCancelsItsSoundLibraryToo)
{
    RUN_ON_OWN_DISPLAY();
    // Both archives are held so the downloads are still running when Cancel is clicked; they are
    // let go at the end.
    server.script ("GET", "/api/downloads/006", heldArchive ("soundlibrary-full"));
    server.script ("GET", "/api/downloads/001", heldArchive ("instrument-bundle"));
    openLibraryAs (demoEmail, demoPassword, 4);
    downloads().setLibraryFolder ({});   // the place is chosen: no question

    ASSERT_TRUE (click (row ("001").getMainButton()));
    // Waits until both tasks exist and the row has picked up its own task, which is when its main
    // button reads Cancel.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return downloads().getTasks().size() == 2 && row ("001").task.has_value(); }));
    EXPECT_EQ (row ("001").getMainButton().getButtonText(), "Cancel");
    screenshot ("library-tallowmere-downloading");

    ASSERT_TRUE (click (row ("001").getMainButton()));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! row ("001").task.has_value(); }));
    // Cancelling 001 cancels every task, the sound library's included.
    for (const auto& task : downloads().getTasks())
        EXPECT_EQ (task.state, DownloadTaskState::cancelled) << task.productId;
    EXPECT_EQ (row ("001").getMainButton().getButtonText(), "Install");
    server.release();
}

TEST_F (LibraryPageTest, uninstallAnsweredByEscapeChangesNothingAndByUninstallRemovesExactlyTheRecordedFiles)
{
    RUN_ON_OWN_DISPLAY();
    const auto programs = platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle");
    const auto program = makeFile (programs.getChildFile ("Quillon Keys.exe"));
    const auto entry = makeFile (platform::MenuShortcut::getShortcutFileFor (program));
    // Neither file is recorded, so the uninstall must leave both where they are.
    const auto neighbour = makeFile (programs.getChildFile ("user-settings.txt"));
    const auto otherProgram = makeFile (programs.getChildFile ("Other.exe"));
    // The user's chosen VST3 folder recorded too (a damaged or hand-edited
    // record): not an item the Hub installs, so the uninstall removes nothing
    // and says which path.
    const auto chosenVst3 = root.getRoot().getChildFile ("My Plugins");
    const auto otherPlugin = makeFile (chosenVst3.getChildFile ("Other.vst3/x"));
    // The record names the program, its menu shortcut and the whole chosen VST3 folder.
    ASSERT_TRUE (InstalledRecord::addEntry ("003", "1.0.0", { program.getFullPathName(), entry.getFullPathName(),
                                                              chosenVst3.getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);
    // Setting the VST3 folder to the recorded folder is what makes the uninstall refuse that path
    // rather than delete it.
    downloads().setVst3Folder (chosenVst3);
    ASSERT_TRUE (row ("003").getProduct().installed);

    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_TRUE (escape ("Uninstall Quillon Keys?"));
    hubtest::pumpFor (200);
    EXPECT_TRUE (program.existsAsFile() && entry.existsAsFile() && neighbour.existsAsFile());
    EXPECT_EQ (InstalledRecord::getInstalledProducts().count ("003"), 1u);

    const char* const failureTitle = "Couldn't uninstall Quillon Keys";
    // The log's length before the uninstall, so only lines written from here on are searched
    // below.
    const auto logBefore = HubLog::getInstance().getRecentText().length();
    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_TRUE (answer ("Uninstall Quillon Keys?", "Uninstall"));
    auto* refusal = waitForBox (failureTitle);
    ASSERT_NE (refusal, nullptr);
    EXPECT_TRUE (refusal->getDescription().contains (chosenVst3.getFullPathName() + ", which is not something Quorvelle Hub installs"))
        << refusal->getDescription();
    ASSERT_TRUE (answer (failureTitle, "OK"));
    // The refusal is logged once, with what it kept.
    juce::StringArray aboutIt;
    // Lines naming the uninstall in either wording are collected; exactly one is expected, and it
    // has to name the refused folder.
    for (const auto& line : juce::StringArray::fromLines (HubLog::getInstance().getRecentText().substring (logBefore)))
        if (line.contains ("uninstall of 003") || line.contains ("uninstall 003"))
            aboutIt.add (line);
    ASSERT_EQ (aboutIt.size(), 1) << aboutIt.joinIntoString ("\n");
    EXPECT_TRUE (aboutIt[0].contains (chosenVst3.getFullPathName())) << aboutIt[0];
    // The refusal removed nothing: the program, its shortcut and the other plug-in are all still
    // there.
    EXPECT_TRUE (program.existsAsFile() && entry.existsAsFile() && otherPlugin.existsAsFile());
    EXPECT_TRUE (row ("003").getProduct().installed);

    // Recorded as the Hub records it: the uninstall removes exactly that.
    ASSERT_TRUE (InstalledRecord::addEntry ("003", "1.0.0", { program.getFullPathName(), entry.getFullPathName() }));
    row ("003").handleMoreMenuResult (GlassProductRow::uninstall);
    ASSERT_TRUE (answer ("Uninstall Quillon Keys?", "Uninstall"));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! row ("003").getProduct().installed; }));
    EXPECT_FALSE (program.exists());
    EXPECT_FALSE (entry.exists());
    EXPECT_TRUE (neighbour.existsAsFile()) << "not recorded";
    EXPECT_TRUE (otherProgram.existsAsFile()) << "not recorded";
    EXPECT_TRUE (otherPlugin.existsAsFile()) << "the chosen install folder is kept";
    // The folder the program lived in stays even though its recorded files are gone.
    EXPECT_TRUE (programs.isDirectory()) << "the applications folder itself stays";
    EXPECT_EQ (InstalledRecord::getInstalledProducts().count ("003"), 0u);
    EXPECT_EQ (row ("003").getMainButton().getButtonText(), "Install");
}

TEST_F (LibraryPageTest, installationPathsShowHomePathsWithATildeAndRevealPassesOnePath)
{
    RUN_ON_OWN_DISPLAY();
    // A per-user VST3 bundle under the local app data, which lies in the home and so is shown with
    // a tilde.
    const auto perUser = makeFile (platform::KnownFolders::getLocalAppData()
                                       .getChildFile ("Programs/Common/VST3/Brasswick.vst3/Contents/x"));
    const auto shared = makeFile (platform::KnownFolders::getProgramFiles()
                                      .getChildFile ("Common Files/VST3/Brasswick Extra.vst3/Contents/x"));
    const auto notes = makeFile (platform::KnownFolders::getMusic().getChildFile ("Quorvelle/Brasswick notes.txt"));
    // The record lists the notes file first and the bundle folders (two levels above Contents/x),
    // yet the items put the plug-ins first, so the test also fixes the order the row gives them.
    ASSERT_TRUE (InstalledRecord::addEntry ("002", "1.2.0", { notes.getFullPathName(),
                                                              perUser.getParentDirectory().getParentDirectory().getFullPathName(),
                                                              shared.getParentDirectory().getParentDirectory().getFullPathName() }));

    // The address opener records its arguments; there is no file manager on the bus.
    const auto recorder = makeFile (root.getRoot().getChildFile ("bin/opener"),
                                    "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + root.getRoot().getChildFile ("opened").getFullPathName() + "\"\n");
    // The script has to be executable for the Hub to run it.
    ASSERT_EQ (::chmod (recorder.getFullPathName().toRawUTF8(), 0755), 0);
    hubtest::ScopedEnvironmentVariable opener ("QUORVELLE_URL_OPENER", recorder.getFullPathName());
    hubtest::ScopedEnvironmentVariable noBus ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");

    openLibraryAs (demoEmail, demoPassword, 4);
    const auto items = row ("002").makeInstallPathItems();
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].label, "VST3 plug-in");
    EXPECT_EQ (items[0].shownValue, "~/AppData/Local/Programs/Common/VST3/Brasswick.vst3");
    EXPECT_EQ (items[1].label, "VST3 plug-in (all users)");
    EXPECT_EQ (items[1].shownValue, items[1].path) << "outside the home: the full path";
    EXPECT_EQ (items[2].label, "Installed file");
    EXPECT_EQ (items[2].shownValue, "~/Music/Quorvelle/Brasswick notes.txt");

    row ("002").showInstallPaths();
    ASSERT_NE (row ("002").getSheet(), nullptr);
    screenshot ("library-installation-paths");

    // Revealing the notes file opens the folder that holds it.
    row ("002").handleInstallPathMenuResult (GlassProductRow::revealPath, notes.getFullPathName(), false);
    const auto opened = root.getRoot().getChildFile ("opened");
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return opened.existsAsFile(); }));
    juce::StringArray lines;
    lines.addLines (opened.loadFileAsString().trimEnd());
    // Two lines: the count "1" and the one path, which proves a path with spaces is not split into
    // several arguments.
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("|");
    EXPECT_EQ (lines[0], "1") << "one argument, spaces and all";
    EXPECT_EQ (lines[1], notes.getParentDirectory().getFullPathName());
    EXPECT_NE (row ("002").getSheet(), nullptr) << "revealing keeps the sheet open";
}

TEST_F (LibraryPageTest, clickingTheRowStartsTheRecordedProgram)
{
    RUN_ON_OWN_DISPLAY();
    const auto marker = root.getRoot().getChildFile ("started");
    // The fake program writes its argument count into the marker file, so the marker both shows
    // that it started and with how many arguments.
    const auto program = makeFile (platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle/Quillon Keys/Quillon Keys.exe"),
                                   "#!/bin/sh\nprintf '%s' \"$#\" > \"" + marker.getFullPathName() + "\"\n");
    ASSERT_EQ (::chmod (program.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_TRUE (InstalledRecord::addEntry ("003", "1.0.0", { program.getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);

    auto& quillon = row ("003");
    EXPECT_EQ (quillon.getLaunchPath(), program.getFullPathName());
    // The pointing hand marks the row as clickable because it has a program to start.
    EXPECT_EQ (quillon.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // A click on the row's text, away from its buttons.
    ASSERT_TRUE (hubtest::clickAt (quillon.getScreenPosition() + juce::Point<int> (120, quillon.getHeight() / 2)));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return marker.existsAsFile(); }));
    EXPECT_EQ (marker.loadFileAsString(), "0") << "started without arguments";

    // A row without a program does nothing on a click.
    marker.deleteFile();
    // 002 has no recorded program, so a click on its row must start nothing; the marker was
    // deleted first so any start would show.
    ASSERT_TRUE (hubtest::clickAt (row ("002").getScreenPosition() + juce::Point<int> (120, 30)));
    hubtest::pumpFor (500);
    EXPECT_FALSE (marker.exists());
}

TEST_F (LibraryPageTest, signingOutAndInAsTheAdministratorWhileAReplyIsHeldNeverShowsTheDemoUsersRows)
{
    RUN_ON_OWN_DISPLAY();
    // The demo user's reply is held and the administrator's is not; the sequence hands them out in
    // request order, the demo's first.
    auto demoReply = webservice::ScriptedReply::json (200, catalogueOwning ("d1", "Demo Only"));
    demoReply.hold = true;
    server.scriptSequence ("GET", productsPath, { demoReply, webservice::ScriptedReply::json (200, catalogueOwning ("a1", "Admin Only")) });

    auto& hub = openWindow();
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForLibraryRequests (1));
    // Signing out while the demo user's reply is still held leaves it open on the server.
    hub.getAuthManager().logout();

    std::set<juce::String> everShown;
    // Records every id the list has ever shown; it returns true so it can also stand as a
    // predicate.
    auto watch = [&]
    {
        for (const auto& id : rowIds())
            everShown.insert (id);
        return true;
    };

    ASSERT_TRUE (signIn (hub.getAuthManager(), adminEmail, adminPassword, false));
    // watch runs inside the predicate so every pump step is recorded, not just the last.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { watch(); return rowIds() == juce::StringArray (juce::String ("a1")); }));

    // The demo user's reply arrives now, late: it is dropped.
    server.release (productsPath);
    const auto until = juce::Time::getMillisecondCounter() + 1000;
    while (juce::Time::getMillisecondCounter() < until)
    {
        hubtest::pumpFor (20);
        watch();
    }
    // The set holds a1 alone: no demo row showed at any moment, not even for one step.
    EXPECT_EQ (everShown, std::set<juce::String> ({ "a1" }));
    EXPECT_EQ (page().getOwnedProducts().size(), 1u);
}

TEST_F (LibraryPageTest, aRefusedCatalogueWithTheCurrentTokenSignsOut)
{
    RUN_ON_OWN_DISPLAY();
    auto& hub = openWindow();
    // Scripted before sign-in so the very first catalogue request is refused with 401.
    server.script ("GET", productsPath, webservice::ScriptedReply::json (401, "{\"error\":\"Unauthorized\"}"));
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForLibraryRequests (1));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! hub.getAuthManager().isSignedIn(); }));
    // Page 0 is the sign-in page.
    EXPECT_TRUE (waitForPage (0)) << "the sign-in page, not an empty library";
}

TEST_F (LibraryPageTest, movingTheSoundLibraryFromTheRowFollowsTheMoveAndTheCurrentFolderIsSaidAndLeavesTheRowIdle)
{
    RUN_ON_OWN_DISPLAY();
    const auto library = platform::KnownFolders::getMusic().getChildFile ("Quorvelle");
    const auto container = makeFile (library.getChildFile ("SamplerInstruments/Strings.spc"));
    const auto program = makeFile (platform::KnownFolders::getLocalAppData().getChildFile ("Programs/Quorvelle/Tallowmere/Tallowmere.exe"));
    ASSERT_TRUE (InstalledRecord::addEntry ("006", "1.0.0", { library.getChildFile ("SamplerInstruments").getFullPathName() }));
    ASSERT_TRUE (InstalledRecord::addEntry ("001", "1.2.0", { program.getFullPathName() }));
    openLibraryAs (demoEmail, demoPassword, 4);
    downloads().setLibraryFolder ({});

    auto& tallowmere = row ("001");
    EXPECT_TRUE (tallowmere.soundLibraryPresent);
    EXPECT_TRUE (tallowmere.buildMoreMenu().containsAnyActiveItems());

    // The current folder (also through a link to it): said, with the
    // library's full path, and logged; nothing starts, the row stays idle.
    const auto link = root.getRoot().getChildFile ("library-link");
    // A link to the library itself, so the same folder is chosen both directly and through the
    // link.
    ASSERT_TRUE (library.createSymbolicLink (link, true));
    for (const auto& chosen : { library, link })
    {
        // The chooser's answer is replaced by the chosen folder, so no dialog opens.
        FolderChooser::setAnswerForTesting ([chosen] (const juce::String&, const juce::File&) { return chosen; });
        tallowmere.handleMoreMenuResult (GlassProductRow::moveLibrary);
        auto* box = waitForBox ("Nothing to move");
        ASSERT_NE (box, nullptr) << chosen.getFullPathName();
        // The sentence gives the library's full path, the same for both answers, not the link's.
        EXPECT_EQ (box->getDescription(), "Nothing to move. The sound library is already in " + library.getFullPathName() + ".");
        ASSERT_TRUE (answer ("Nothing to move", "OK"));
        // Nothing started, so the row and the downloads both stay idle.
        EXPECT_FALSE (tallowmere.libraryMoving) << chosen.getFullPathName();
        EXPECT_FALSE (downloads().libraryMoveInProgress.load());
    }
    // Each chosen path, the folder and the link, is logged exactly once.
    for (const auto& chosen : { library, link })
    {
        int logged = 0;
        for (const auto& line : juce::StringArray::fromLines (HubLog::getInstance().getRecentText()))
            logged += line.contains ("the folder chosen, " + chosen.getFullPathName() + ", is the library's own, "
                                     + library.getFullPathName()) ? 1 : 0;
        EXPECT_EQ (logged, 1) << chosen.getFullPathName();
    }

    // A file is no folder: a warning, nothing moves.
    const auto aFile = makeFile (root.getRoot().getChildFile ("a-file"));
    FolderChooser::setAnswerForTesting ([aFile] (const juce::String&, const juce::File&) { return aFile; });
    tallowmere.handleMoreMenuResult (GlassProductRow::moveLibrary);
    // Answering the warning with OK closes it; the library's file is checked to still be where it
    // was.
    ASSERT_TRUE (answer ("Couldn't move the library", "OK"));
    EXPECT_TRUE (container.existsAsFile());

    // Another folder on the same disk: moved, the row idle again, paths follow.
    const auto target = root.getRoot().getChildFile ("Elsewhere/Library");
    ASSERT_TRUE (target.createDirectory());
    // The answer also checks the chooser's title before giving the target.
    FolderChooser::setAnswerForTesting ([target] (const juce::String& title, const juce::File&)
    {
        EXPECT_EQ (title, "Choose where to keep the Quorvelle sound library");
        return target;
    });
    tallowmere.handleMoreMenuResult (GlassProductRow::moveLibrary);
    // Waits for the move to end and the old container to be gone, so the checks after see the
    // finished state.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! downloads().libraryMoveInProgress.load() && ! container.exists(); }));
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return ! row ("001").libraryMoving; }));
    // The test answer is cleared so it does not answer any later chooser.
    FolderChooser::setAnswerForTesting ({});
    EXPECT_TRUE (target.getChildFile ("SamplerInstruments/Strings.spc").existsAsFile());
    EXPECT_EQ (downloads().getLibraryFolder(), target);
    EXPECT_TRUE (row ("001").soundLibraryPresent);
    EXPECT_TRUE (noBoxOpen());
}

TEST_F (LibraryPageTest, aDamagedRecordIsSetAsideAtSignInAndSaidOnceOnTheLibraryPage)
{
    RUN_ON_OWN_DISPLAY();
    const auto record = InstalledRecord::getFile();
    // 100 KiB of one repeated character, which is no readable record.
    const std::string damaged (100 * 1024, '[');
    ASSERT_TRUE (record.replaceWithData (damaged.data(), damaged.size()));

    auto& hub = openWindow();
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));

    // Set aside at once, byte for byte, and logged.
    const auto kept = record.getSiblingFile ("installed_plugins.json.bad");
    // The set-aside copy has the same size as what was written, byte for byte.
    EXPECT_EQ (kept.getSize(), (juce::int64) damaged.size());
    EXPECT_TRUE (HubLog::getInstance().getRecentText().contains ("[install] " + record.getFullPathName() + " cannot be read ("));

    auto* box = waitForBox ("Installed products unknown");
    ASSERT_NE (box, nullptr);
    EXPECT_NE (hubtest::questionBoxButton (*box, "OK"), nullptr);
    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("HUB_SCREENSHOT_DIR", {}); folder.isNotEmpty())
    {
        // A snapshot of the box alone, taken only when HUB_SCREENSHOT_DIR is set.
        const auto image = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
        const auto shot = juce::File (folder).getChildFile ("library-record-unreadable.png");
        // Deleted first because the output stream writes on after the end of an existing file.
        shot.deleteFile();
        juce::FileOutputStream stream (shot);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }
    ASSERT_TRUE (answer ("Installed products unknown", "OK"));

    // Once: the library shows, and a later visit or sign-in says nothing more.
    ASSERT_TRUE (hubtest::pumpUntil ([&] { return page().getList().getNumRows() == 4; }));
    main->navigateTo (NavBar::store);
    main->navigateTo (NavBar::library);
    main->getAuthManager().logout();
    ASSERT_TRUE (signIn (main->getAuthManager(), demoEmail, demoPassword, false));
    // Time for anything the later visit or sign-in would open to appear before checking that
    // nothing did.
    hubtest::pumpFor (500);
    EXPECT_TRUE (noBoxOpen());
    // No second set-aside file means the record was not set aside again after the first time.
    EXPECT_FALSE (record.getSiblingFile ("installed_plugins.json.bad.2").exists());
}

TEST_F (LibraryPageTest, anInterruptedInstallPutRightAtStartIsSaidOnceOnTheLibraryPage)
{
    RUN_ON_OWN_DISPLAY();

    // Left by a Hub killed during an update of 001 once every file was placed
    // (before the journal's mark, so the start undoes it); since then a file
    // in the new bundle was rewritten in place, so it is no longer what the
    // Hub placed.
    const juce::File archive (webservice::fixtureArchive ("instrument-bundle"));
    // Leaves 001 half-updated with its journal in place, which is what the start undoes.
    ASSERT_TRUE (hubtest::makeInterruptedUpdate ("001", archive));
    ASSERT_TRUE (InstallJournal::getFile ("001").existsAsFile());
    juce::File bundle;
    // The installed bundle is found among 001's recorded files by its name.
    for (const auto& file : InstalledRecord::getExistingFiles ("001"))
        if (file.getFileName() == "Tallowmere.vst3")
            bundle = file;
    ASSERT_TRUE (bundle.isDirectory());
    const auto info = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    const auto placed = info.loadFileAsString();
    ASSERT_TRUE (placed.contains ("Tallowmere"));
    // The placed file is rewritten in place, so it no longer matches what the Hub put there.
    ASSERT_TRUE (info.replaceWithText ("the user's own module info"));

    auto& hub = openWindow();
    ASSERT_TRUE (hubtest::waitUntilMapped (*window));
    ASSERT_TRUE (signIn (hub.getAuthManager(), demoEmail, demoPassword, false));
    ASSERT_TRUE (waitForPage (1));

    auto* box = waitForBox ("An interrupted update was put right");
    ASSERT_NE (box, nullptr);
    // The description names what was undone and the version that is installed again.
    EXPECT_TRUE (box->getDescription().contains ("put right. The interrupted update of Tallowmere was undone: 1.0.0 is installed.\n\n"))
        << box->getDescription();
    EXPECT_TRUE (box->getDescription().contains ("moduleinfo (changed, kept by Quorvelle Hub).json")) << box->getDescription();

    // The changed file is kept beside the old one, which is back.
    const auto kept = info.getSiblingFile ("moduleinfo (changed, kept by Quorvelle Hub).json");
    EXPECT_EQ (kept.loadFileAsString(), "the user's own module info");
    EXPECT_EQ (info.loadFileAsString(), placed);
    EXPECT_EQ (InstalledRecord::getInstalledProducts()["001"], "1.0.0");
    EXPECT_FALSE (InstallJournal::getFile ("001").exists());
    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("HUB_SCREENSHOT_DIR", {}); folder.isNotEmpty())
    {
        const auto image = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
        const auto shot = juce::File (folder).getChildFile ("library-install-put-right.png");
        shot.deleteFile();
        juce::FileOutputStream stream (shot);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }
    ASSERT_TRUE (answer ("An interrupted update was put right", "OK"));

    // Once: a later visit says nothing more.
    main->navigateTo (NavBar::store);
    main->navigateTo (NavBar::library);
    // Time for any box to appear before checking that none did.
    hubtest::pumpFor (500);
    EXPECT_TRUE (noBoxOpen());
}
