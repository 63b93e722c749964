/*
 * One row of the library list: artwork, name, a status line with a progress bar, a main
 * Install/Update/Cancel button and a More menu. setProduct is where visibility, texts, tooltip,
 * accessible description, launch path and keyboard focus are worked out again from the product,
 * the task, the failure, the note and the library move; paint and resized then follow the button
 * visibility it set. A click or Return/Space on the row starts the installed program. The More
 * menu and the install-paths sheet pass work on through callbacks and dialogs, and SafePointers
 * drop menu and sheet answers that arrive after the row is gone.
 */
#include "pages/library/GlassProductRow.h"

#include "downloads/InstalledRecord.h"
#include "pages/library/InstalledFileLabels.h"
#include "platform/HomePath.h"
#include "platform/Launcher.h"
#include "services/HubSettings.h"
#include "ui/kit/FocusVisibility.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/HubIcons.h"
#include "ui/kit/InfoSheet.h"
#include "ui/kit/OpenFailureNotice.h"

#include <algorithm>

// Joins the status line's parts and the download figures.
const juce::String GlassProductRow::separator = juce::String::fromUTF8 ("  \xc2\xb7  ");

namespace productrow_detail
{
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

// White with an alpha from 0 to 255.
juce::Colour white (juce::uint8 alpha) { return juce::Colours::white.withAlpha (alpha); }

const juce::Colour failureTextColour { 0xffff8a80 };
}
using namespace productrow_detail;

// Used as tooltip, accessible description and status part whenever the product has no Windows
// build.
juce::String GlassProductRow::noBuildText()
{
    return "No Windows build yet";
}

GlassProductRow::GlassProductRow (const Product& productToShow)
{
    // One button, two jobs: while a task is held it cancels, otherwise it installs or updates
    // through onInstall. An unset callback makes the click do nothing.
    mainButton.onClick = [this]
    {
        if (task.has_value())
        {
            if (onCancel)
                onCancel (product);
        }
        else if (onInstall)
        {
            onInstall (product);
        }
    };

    moreButton.setIcon (HubIcons::more);
    moreButton.setTooltip ("More");
    moreButton.onClick = [this] { showMoreMenu(); };

    // Added hidden; setProduct decides whether each shows.
    addChildComponent (mainButton);
    addChildComponent (moreButton);

    setProduct (productToShow);
}

GlassProductRow::~GlassProductRow()
{
    // Destroying the sheet takes it out of the top-level component it was added to, before the
    // row's other members are destroyed.
    sheet.reset();
}

//==============================================================================
void GlassProductRow::setProduct (const Product& newProduct)
{
    // The keyboard on the row stays in it while its controls change: a
    // control that goes would hand it to the first row of the list.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The focus counts as in the row when it is on the row itself or on one of its buttons.
    const bool focusInRow = focused != nullptr && (focused == this || isParentOf (focused));
    if (focusInRow)
        setWantsKeyboardFocus (true);

    product = newProduct;
    const bool hasBuild = product.hasWindowsBuild();

    // Shown as Cancel while a task runs. Otherwise it shows only with no library move, a build,
    // and the product not installed or having an update. For example, installed and current hides
    // it and leaves only More.
    mainButton.setVisible (task.has_value()
                           || (! libraryMoving && hasBuild && (! product.installed || product.updateAvailable)));
    mainButton.setButtonText (task.has_value() ? "Cancel" : product.updateAvailable ? "Update" : "Install");

    // Only an available update, shown while not busy, gets the accent tint. The tint is cleared
    // only when one is set.
    if (! isBusy() && product.updateAvailable)
        mainButton.setTintColour (product.accentColor);
    else if (mainButton.getTintColour().has_value())
        mainButton.clearTint();

    moreButton.setVisible (product.installed && ! isBusy());

    // The description prefers the failure, then the note, then the no-build text. While busy,
    // failure and note are not shown.
    const bool failureShown = ! isBusy() && failure.isNotEmpty();
    // Later tooltips override earlier ones: the no-build text, then "Open …" when launchable, then
    // the failure.
    setTooltip (hasBuild ? juce::String() : noBuildText());
    setTitle (product.name);
    const bool noteShown = ! isBusy() && ! failureShown && note.isNotEmpty();
    setDescription (failureShown ? failure : noteShown ? note : hasBuild ? juce::String() : noBuildText());

    juce::File program;
    // When launchPathLookup is set, it replaces the search in InstalledRecord.
    if (product.installed)
        program = launchPathLookup ? launchPathLookup (product)
                                   : InstalledRecord::findProductExecutable (product.id, product.name);
    // A default File means nothing was found, stored as an empty path.
    launchPath = program == juce::File() ? juce::String() : program.getFullPathName();

    // The path has to exist on disk now; a recorded program may have gone.
    const bool launchable = launchPath.isNotEmpty() && juce::File (launchPath).exists();
    // The row takes focus only when it can launch. keepFocusInRow then moves focus that was
    // already in the row.
    setWantsKeyboardFocus (launchable);
    if (focusInRow)
        keepFocusInRow (focused, launchable);
    if (launchable)
        setTooltip ("Open " + product.name);
    // The whole reason, also where the status line has to cut it short.
    if (failureShown)
        setTooltip (failure);
    setMouseCursor (launchable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    // The image is asked for again when the row is next painted (in view).
    artwork = {};
    // Resetting also keeps the old artwork from showing for a product with a different imageUrl.
    artworkRequested = false;

    // Button visibility may have changed, so the buttons are placed again.
    resized();
    repaint();
}

void GlassProductRow::keepFocusInRow (juce::Component* focused, bool launchable)
{
    // The control acted on while it stands (Install becoming Cancel), else
    // the row's other one (More, once installed), else the row itself.
    juce::Component* target = nullptr;
    // For example, clicking Install starts a task; focus was on mainButton, which stays visible as
    // Cancel, so the third branch keeps it there. A row that was only holding focus passes it to a
    // control as soon as one stands.
    if (focused == &moreButton && moreButton.isVisible())
        target = &moreButton;
    else if (focused == this && launchable && ! holdingFocus)
        target = this;
    else if (mainButton.isVisible())
        target = &mainButton;
    else if (moreButton.isVisible())
        target = &moreButton;
    else if (launchable)
        target = this;

    // Nothing to act on for now (a library move runs): the row keeps the
    // keyboard, with its ring, until a control stands again.
    holdingFocus = target == nullptr;
    if (holdingFocus)
    {
        setWantsKeyboardFocus (true);
        target = this;
    }
    // Grabbing again when the target already has focus is skipped.
    if (! target->hasKeyboardFocus (false))
        target->grabKeyboardFocus();
}

void GlassProductRow::requestArtwork()
{
    // Marked as requested even with no URL, so paint does not ask again on every repaint.
    artworkRequested = true;
    if (product.imageUrl.isEmpty())
        return;

    // An invalid image means none is ready yet; imageLoaded sets it when it arrives.
    auto image = HubImageCache::getInstance().getImage (product.imageUrl, this);
    if (image.isValid())
        artwork = image;
}

void GlassProductRow::imageLoaded (const juce::String& url, const juce::Image& image)
{
    // The URL test drops an image meant for a product the row no longer shows.
    if (url == product.imageUrl && image.isValid())
    {
        artwork = image;
        repaint();
    }
}

//==============================================================================
juce::String GlassProductRow::taskStateText() const
{
    if (! task.has_value())
        return {};

    switch (task->state)
    {
        case DownloadTaskState::queued:      return "Waiting";
        // installWait, when set, replaces the default words.
        case DownloadTaskState::downloaded:  return installWait.isNotEmpty() ? installWait : juce::String ("Ready to install");
        case DownloadTaskState::installing:  return "Installing";
        case DownloadTaskState::downloading:
        {
            // Said from the start; the share and the bytes once they arrive
            // (the bytes alone when the size is unknown).
            juce::String text ("Downloading");
            // With no bytes yet, only "Downloading" is shown.
            if (task->bytesDownloaded <= 0)
                return text;
            // The share is truncated and capped at 100: progress 0.456 gives "Downloading 45%",
            // then the separator and the size text.
            if (task->totalBytes > 0)
                text << " " << juce::jmin (100, (int) (task->getDownloadProgress() * 100.0)) << "%" << separator
                     << task->getDownloadSizeText();
            else
                text << separator << juce::String::formatted ("%.1f MB", (double) task->bytesDownloaded / 1048576.0);
            if (task->bytesPerSecond > 0.0)
                text << separator << task->getDownloadSpeedText();
            return text;
        }
        default: return {};
    }
}

juce::String GlassProductRow::statusText() const
{
    // The category comes first, then exactly one state part chosen by the chain below.
    juce::StringArray parts;
    if (product.category.isNotEmpty())
        parts.add (product.category);

    if (libraryMoving)
    {
        parts.add ("Moving sound library");
        // Rounded rather than truncated: 0.456 shows "46%".
        parts.add (juce::String (juce::roundToInt (libraryMoveProgress * 100.0)) + "%");
    }
    else if (task.has_value())
    {
        parts.add (taskStateText());
    }
    else if (failure.isNotEmpty())
    {
        parts.add (failure);
    }
    else if (note.isNotEmpty())
    {
        parts.add (note);
    }
    else if (product.hasWindowsBuild())
    {
        // An update shows the offered version; otherwise the installed one. When not installed and
        // the size is unknown, only the category remains.
        if (product.installed)
            parts.add (product.updateAvailable ? "Update to v" + product.version : "Installed v" + product.installedVersion);
        else if (product.downloadSize > 0)
            parts.add (juce::File::descriptionOfSizeInBytes (product.downloadSize));
    }
    else
    {
        parts.add (noBuildText());
    }

    return parts.joinIntoString (separator);
}

double GlassProductRow::progressValue() const
{
    if (libraryMoving)
        return libraryMoveProgress;
    if (! task.has_value())
        return 0.0;
    // This depends on the enum's order: every state from downloaded through completed counts as
    // full. Other states use the byte share, and 0 when the total is unknown.
    if (task->state >= DownloadTaskState::downloaded && task->state <= DownloadTaskState::completed)
        return 1.0;
    return task->totalBytes > 0 ? (double) task->bytesDownloaded / (double) task->totalBytes : 0.0;
}

//==============================================================================
void GlassProductRow::drawProgressBar (juce::Graphics& g, juce::Rectangle<float> area, double value)
{
    // The track is always drawn. Once the value is above 0, the fill is at least 3 px wide so a
    // tiny share still shows.
    g.setColour (white (0x29));
    g.fillRoundedRectangle (area, 1.5f);

    value = juce::jlimit (0.0, 1.0, value);
    if (value > 0.0)
    {
        g.setColour (white (0xbf));
        g.fillRoundedRectangle (area.withWidth (juce::jmax (3.0f, (float) value * area.getWidth())).withHeight (3.0f), 1.5f);
    }
}

void GlassProductRow::paint (juce::Graphics& g)
{
    // Artwork is fetched lazily on the first paint, so rows never painted (out of view) load
    // nothing.
    if (! artworkRequested)
        requestArtwork();

    const int w = getWidth();
    const int h = juce::jmax (0, getHeight());
    // Hover or visible focus brightens both the panel fill and its edge.
    const bool highlighted = hovered || FocusVisibility::isFocusShown (*this, true);

    fillGlassPanel (g, { 0.0f, 0.0f, (float) w, (float) h }, 14.0f,
                    highlighted ? 0.15f : 0.09f, highlighted ? 0.3f : 0.2f, juce::Colours::white);

    if (FocusVisibility::isFocusShown (*this))
    {
        g.setColour (white (0xcc));
        g.drawRoundedRectangle ({ 2.0f, 2.0f, (float) juce::jmax (0, w - 4), (float) juce::jmax (0, h - 4) }, 12.0f, 1.6f);
    }

    // inner is the width inside 16 px padding on each side. Below 44 px of inner width the square
    // keeps its 44 px size and shifts left by half the shortfall: w = 60 gives inner 28 and x = 16
    // + (28 − 44) / 2 = 8.
    const int inner = juce::jmax (0, w - 32);
    const int art = juce::jmin (44, inner);
    const juce::Rectangle<int> square (16 + (art - 44) / 2, (h - 44) / 2, 44, 44);
    if (artwork.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImageWithin (artwork, square.getX(), square.getY(), square.getWidth(), square.getHeight(),
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }
    else
    {
        g.setColour (white (0x1a));
        g.fillRoundedRectangle (square.toFloat(), 10.0f);
    }

    const int gap = juce::jmin (14, inner - art);
    const int x = art + 16 + gap;
    const int free = inner - art - gap;
    const bool hasBuild = product.hasWindowsBuild();

    // The reservation mirrors resized: 94 for the main button, and 40 for More beside it (32 plus
    // an 8 px gap) or 32 alone. With no build and no buttons, 32 is kept for the window mark. For
    // w = 400: inner 368, x 74, free 310, and with both buttons 310 − (134 + 14) = 162 px of text.
    int reserved = 0;
    if (mainButton.isVisible())
        reserved += 94;
    if (moreButton.isVisible())
        reserved += mainButton.isVisible() ? 40 : 32;
    if (! hasBuild && reserved == 0)
        reserved = 32;

    // The jmin keeps textWidth from going negative on narrow rows.
    const int textWidth = free - juce::jmin (free, reserved + 14);
    // The text block is 40 px tall: a 20 px name, a 16 px status line, and the bar at +37.
    const int top = (h - 40) / 2;

    if (! hasBuild)
    {
        // The mark sits in the rightmost 32 px square, inset 5 px. Below 32 px of width it shrinks
        // and shifts right by half the shortfall, like resized.
        const int s = juce::jmin (32, w - 32);
        const int shortfall = w < 32 ? (32 - w) / 2 : 0;
        g.setColour (white (0x8c));
        drawIconWithShadow (g, HubIcons::windowMark,
                            { (float) (w - 16 - s + 5 + shortfall), (float) ((h - 32) / 2 + 5),
                              (float) juce::jmax (0, s - 10), 22.0f }, 1.6f);
    }

    g.setColour (juce::Colours::white);
    g.setFont (makeHubFont ("Semibold", 15.0f));
    g.drawText (product.name, x, top, textWidth, 20, juce::Justification::centredLeft, true);

    // A failure reads apart from the usual state words.
    g.setColour (! isBusy() && failure.isNotEmpty() ? failureTextColour : white (0x9e));
    g.setFont (makeHubFont ("Thin", 11.0f));
    g.drawText (statusText(), x, top + 20, textWidth, 16, juce::Justification::centredLeft, true);

    if (isBusy())
        drawProgressBar (g, { (float) x, (float) (top + 37), (float) textWidth, 3.0f }, progressValue());
}

void GlassProductRow::resized()
{
    const int w = getWidth();
    // Buttons start 16 px in, pushed right by half the shortfall when the row is narrower than 32
    // px.
    const int x0 = 16 + (w < 32 ? (32 - w) / 2 : 0);
    int free = w - 32;
    const int y = (juce::jmax (0, getHeight()) - 32) / 2;
    // Each button's bounds grow by glowMargin on every side, so the glow draws outside the 32 px
    // button face.
    const int margin = GlassButton::glowMargin;

    if (moreButton.isVisible())
    {
        // More sits at the right edge, and free then shrinks by its width plus up to 8 px. For w =
        // 400: More starts at 16 + 368 − 32 = 352 and free becomes 328, so Update starts at 16 +
        // 328 − 94 = 250 (each less the margin).
        const int m = juce::jmin (32, free);
        moreButton.setBounds (x0 + free - m - margin, y - margin, m + 2 * margin, 32 + 2 * margin);
        free -= m + juce::jmin (8, free - m);
    }

    if (mainButton.isVisible())
    {
        const int b = juce::jmin (94, free);
        mainButton.setBounds (x0 + free - b - margin, y - margin, b + 2 * margin, 32 + 2 * margin);
    }
}

//==============================================================================
void GlassProductRow::openInstalledApp()
{
    const juce::File program (launchPath);
    // Existence is checked again at click time, since the program may have been removed since
    // setProduct.
    if (launchPath.isEmpty() || ! program.exists())
        return;

    platform::Launcher::startProgram (program, {}, dialogs.noticeWhenNotStarted());
}

void GlassProductRow::mouseEnter (const juce::MouseEvent&) { hovered = true; repaint(); }
void GlassProductRow::mouseExit (const juce::MouseEvent&)  { hovered = false; repaint(); }

void GlassProductRow::mouseUp (const juce::MouseEvent& e)
{
    // Only releases on the row itself that were not drags open the program, so dragging to scroll
    // does not.
    if (e.eventComponent == this && ! e.mouseWasDraggedSinceMouseDown())
        openInstalledApp();
}

bool GlassProductRow::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Return or Space with Shift, Ctrl or Alt is left unhandled (false) so other key handlers get
    // it.
    if ((key.getKeyCode() == juce::KeyPress::returnKey || key.getKeyCode() == juce::KeyPress::spaceKey)
        && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        openInstalledApp();
        return true;
    }
    return false;
}

void GlassProductRow::focusGained (FocusChangeType)
{
    // Keeps a row reached by keyboard in view within its viewport.
    scrollIntoViewWithMargin (*this);
    repaint();
}

void GlassProductRow::focusLost (FocusChangeType)
{
    // Held only for the row's own controls to come back.
    if (holdingFocus && ! hasKeyboardFocus (true))
    {
        holdingFocus = false;
        // Once focus has left the row entirely, the row wants focus again only when it can launch.
        setWantsKeyboardFocus (launchPath.isNotEmpty() && juce::File (launchPath).exists());
    }
    repaint();
}

// The whole row lights up while one of its buttons has the focus: a button
// repaints only its own bounds, which would leave a patch of the other shade.
void GlassProductRow::focusOfChildComponentChanged (FocusChangeType) { repaint(); }

std::unique_ptr<juce::AccessibilityHandler> GlassProductRow::createAccessibilityHandler()
{
    // The accessibility press action does the same as a click on the row.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { openInstalledApp(); }));
}

//==============================================================================
juce::PopupMenu GlassProductRow::buildMoreMenu() const
{
    juce::PopupMenu menu;
    // Manual, Release Notes and Move Sound Library appear only when their URL or the library is
    // there. The item ids are the values handleMoreMenuResult switches on.
    if (product.manualUrl.isNotEmpty())
        menu.addItem (openManual, "Open Manual");
    if (product.getReleaseNotesUrl().isNotEmpty())
        menu.addItem (releaseNotes, "Release Notes");
    menu.addItem (contactSupport, "Contact Support");
    menu.addSeparator();
    menu.addItem (showPaths, "Show Install Paths");
    if (soundLibraryPresent)
        menu.addItem (moveLibrary, "Move Sound Library" + ellipsis);
    menu.addSeparator();
    menu.addItem (uninstall, "Uninstall " + product.name);
    return menu;
}

void GlassProductRow::showMoreMenu()
{
    juce::Component::SafePointer<GlassProductRow> self (this);
    // The menu answers asynchronously; the SafePointer drops the answer if the row was deleted
    // first.
    buildMoreMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&moreButton)
                                                             .withParentComponent (getTopLevelComponent()),
                                   [self] (int result)
                                   {
                                       if (self != nullptr)
                                           self->handleMoreMenuResult (result);
                                   });
}

void GlassProductRow::handleMoreMenuResult (int itemId)
{
    using platform::Launcher;
    // A failure notice names what was being opened and its address, anchored on the row.
    auto open = [this] (const juce::String& address, Launcher::UrlSource source, const juce::String& what)
    {
        Launcher::openUrl (address, source, false,
                           OpenFailureNotice::whenNotOpened (what, OpenFailureNotice::Kind::address, this, address));
    };

    switch (itemId)
    {
        // Addresses from product data are passed as outsideData; the support page is built from
        // the website origin.
        case openManual:     open (product.manualUrl, Launcher::UrlSource::outsideData, "the manual"); break;
        case releaseNotes:   open (product.getReleaseNotesUrl(), Launcher::UrlSource::outsideData, "the release notes"); break;
        case contactSupport: open (HubSettings::getWebsiteOrigin() + "/support/", Launcher::UrlSource::trusted, "the support page"); break;
        case showPaths:      showInstallPaths(); break;
        // With no onMoveLibrary set, the item does nothing.
        case moveLibrary:    if (onMoveLibrary) onMoveLibrary (product); break;
        case uninstall:      dialogs.confirmUninstall(); break;
        default: break;
    }
}

//==============================================================================
std::vector<GlassProductRow::PathItem> GlassProductRow::makeInstallPathItems() const
{
    // Only files that InstalledRecord reports as existing are listed.
    auto files = InstalledRecord::getExistingFiles (product.id);
    std::vector<juce::String> paths;
    for (const auto& f : files)
        paths.push_back (f.getFullPathName());

    // stable_sort keeps the record's own order among paths of equal rank.
    std::stable_sort (paths.begin(), paths.end(), [] (const juce::String& a, const juce::String& b)
    {
        return installPathSortRank (a) < installPathSortRank (b);
    });

    const auto home = platform::HomePath::getHome();
    std::vector<PathItem> items;
    for (const auto& path : paths)
    {
        PathItem item;
        item.label = describeInstalledFile (path, home);
        item.shownValue = platform::HomePath::abbreviate (path, home);
        item.path = path;
        // Only an entry labelled "Sound library", and only while the library is present, may be
        // moved.
        item.soundLibraryEntry = soundLibraryPresent && item.label == "Sound library";
        items.push_back (item);
    }

    if (items.empty())
        items.push_back ({ "Nothing on this computer",
                           "The Hub has no record of files for " + product.name + " on this machine.", {}, false });
    return items;
}

void GlassProductRow::showInstallPaths()
{
    showSheet ("Installation Paths", {}, makeInstallPathItems());
}

void GlassProductRow::showSheet (const juce::String& title, const juce::String& subtitle, std::vector<PathItem> pathItems)
{
    juce::Component::SafePointer<GlassProductRow> self (this);

    std::vector<InfoSheet::Item> items;
    for (const auto& p : pathItems)
    {
        InfoSheet::Item item;
        item.label = p.label;
        item.value = p.shownValue;
        // Entries without a path get no action.
        if (p.path.isNotEmpty())
        {
            // Path and flag are copied into the action, so it does not refer to pathItems after
            // this call.
            const auto path = p.path;
            const bool soundLibraryEntry = p.soundLibraryEntry;
            item.action = [self, path, soundLibraryEntry] (juce::Component& anchor)
            {
                if (self != nullptr)
                    self->showInstallPathMenu (anchor, path, soundLibraryEntry);
            };
        }
        items.push_back (std::move (item));
    }

    // Any previous sheet is destroyed and replaced.
    sheet = std::make_unique<InfoSheet> (title, subtitle, std::move (items));
    sheet->onClose = [self]
    {
        if (self != nullptr)
            self->sheet.reset();
    };

    // The sheet is added only when the row has a top-level component other than itself; it covers
    // that component's whole bounds.
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
    {
        sheet->captureBackground (*top);
        sheet->setBounds (top->getLocalBounds());
        top->addAndMakeVisible (*sheet);
    }
}

juce::String GlassProductRow::reinstallItemText (const juce::String& path) const
{
    // The library wording applies only to this product id, with onReinstallLibrary set and a path
    // labelled "Sound library".
    if (product.id == "001" && onReinstallLibrary && describeInstalledFile (path) == "Sound library")
        return "Reinstall Sound Library";
    return "Reinstall " + product.name;
}

juce::PopupMenu GlassProductRow::buildInstallPathMenu (const juce::String& path, bool soundLibraryEntry) const
{
    juce::PopupMenu menu;
    menu.addItem (revealPath, "Show in File Explorer");
    // Move is enabled only for the sound library entry.
    menu.addItem (movePath, "Move" + ellipsis, soundLibraryEntry);
    menu.addItem (reinstallPath, reinstallItemText (path));
    return menu;
}

void GlassProductRow::showInstallPathMenu (juce::Component& anchor, const juce::String& path, bool soundLibraryEntry)
{
    juce::Component::SafePointer<GlassProductRow> self (this);
    buildInstallPathMenu (path, soundLibraryEntry)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor).withParentComponent (getTopLevelComponent()),
                        [self, path, soundLibraryEntry] (int result)
                        {
                            if (self != nullptr)
                                self->handleInstallPathMenuResult (result, path, soundLibraryEntry);
                        });
}

void GlassProductRow::handleInstallPathMenuResult (int itemId, const juce::String& path, bool soundLibraryEntry)
{
    if (itemId == revealPath)
    {
        const juce::File file (path);
        platform::Launcher::revealFile (file, OpenFailureNotice::whenNotOpened ("the folder of \"" + file.getFileName() + "\"",
                                                                               OpenFailureNotice::Kind::folder, this,
                                                                               file.getParentDirectory().getFullPathName()));
        return;
    }

    // Any other id, including 0 when the menu is dismissed, does nothing.
    if (itemId != movePath && itemId != reinstallPath)
        return;
    if (itemId == movePath && ! soundLibraryEntry)
        return;   // the item is disabled for other entries

    // The sheet closes before the move callback or the reinstall confirmation runs.
    if (sheet != nullptr)
        sheet->dismiss();

    if (itemId == movePath)
    {
        if (onMoveLibrary)
            onMoveLibrary (product);
        return;
    }

    // Whether only the library is reinstalled comes from the same text test that named the menu
    // item.
    dialogs.confirmReinstall (reinstallItemText (path) == "Reinstall Sound Library");
}
