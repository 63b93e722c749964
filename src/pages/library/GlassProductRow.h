#pragma once

#include "catalogue/Product.h"
#include "downloads/DownloadTaskSnapshot.h"
#include "pages/library/ProductRowDialogs.h"
#include "platform/Launcher.h"
#include "services/HubImageCache.h"
#include "ui/kit/GlassButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class InfoSheet;

/** One product of the library list: artwork, name, a status line, a thin
    progress bar, a main button (Install, Update or Cancel) and a More button
    with the product's menu (manual, release notes, support, installation
    paths, moving the sound library, uninstall). Clicking the row starts the
    installed program.

    The row never queues or cancels work itself: it reports through its five
    callbacks. It uninstalls through the installed-products record and opens
    addresses, folders and programs through the platform launcher. The page
    writes task, installWait, libraryMoving, libraryMoveProgress,
    soundLibraryPresent and companionDownloadSize and then calls setProduct
    (or repaints).

    Artwork is asked for when the row is first painted, so a long list only
    fetches the images of the rows that come into view. Message thread. */
class GlassProductRow : public juce::Component,
                        public juce::SettableTooltipClient,
                        public HubImageCache::Listener
{
public:
    using ProductCallback = std::function<void (const Product&)>;

    explicit GlassProductRow (const Product& product);
    ~GlassProductRow() override;

    ProductCallback onInstall;            // Install or Update, or a confirmed Reinstall
    ProductCallback onCancel;
    ProductCallback onChanged;            // the product was uninstalled
    ProductCallback onMoveLibrary;
    ProductCallback onReinstallLibrary;

    /** Uninstalls the product (the download manager's uninstall, which knows
        the Hub's install folders); false with the reason in whyNot. Unset:
        the record's uninstall within the standard folders. */
    std::function<bool (const Product&, juce::String& whyNot)> runUninstall;

    /** After an uninstall was refused: the drive holding the product's files
        that is missing (named for the user), or empty. Unset: none. */
    std::function<juce::String (const Product&)> missingDrive;

    /** Removes the product from the list while its files on a missing drive
        stay (the answer to "Remove it from the list?"); false with the
        reason in whyNot, which otherwise says where its files stay. */
    std::function<bool (const Product&, juce::String& whyNot)> runForget;

    /** Why the product may not be uninstalled now (a task of it runs, the
        sound library is being moved), or empty. Asked when Uninstall is
        chosen and again when the question is answered: a task may have
        started meanwhile. Unset: always allowed. */
    std::function<juce::String (const Product&)> uninstallRefusal;

    /** Finds the installed program of a product; set by a list that read the
        record once for all its rows. Empty: the record is read. */
    std::function<juce::File (const Product&)> launchPathLookup;

    std::optional<DownloadTaskSnapshot> task;
    /** Why the last install or update of the product failed ("Install
        failed: ..."); shown while no task runs, until the page clears it at
        the next action on the product. */
    juce::String failure;
    /** What the last action on the product did, in one line ("Sound
        library now in ~/Music"); shown like a failure, in the usual colour,
        until the page clears it at the next action. */
    juce::String note;
    /** Why the downloaded task's install waits (the start finishes what a
        killed Hub left), said instead of "Ready to install"; empty: it
        does not. */
    juce::String installWait;
    double libraryMoveProgress = 0.0;
    bool libraryMoving = false;
    bool soundLibraryPresent = false;
    juce::int64 companionDownloadSize = 0;

    void setProduct (const Product& product);
    const Product& getProduct() const noexcept { return product; }

    juce::String statusText() const;
    juce::String taskStateText() const;
    bool isBusy() const noexcept { return task.has_value() || libraryMoving; }

    void openInstalledApp();
    juce::String getLaunchPath() const { return launchPath; }

    //==============================================================================
    // Menus and sheets. The answers are public so tests can give them
    // without driving pop-up menus.
    enum MoreMenuItem { openManual = 1, showPaths = 2, uninstall = 3, moveLibrary = 4, releaseNotes = 5, contactSupport = 6 };
    enum PathMenuItem { revealPath = 1, movePath = 2, reinstallPath = 3 };

    void showMoreMenu();
    juce::PopupMenu buildMoreMenu() const;
    void handleMoreMenuResult (int itemId);

    struct PathItem
    {
        juce::String label;
        juce::String shownValue;   // "~/..." inside the home
        juce::String path;         // empty for "Nothing on this computer"
        bool soundLibraryEntry = false;
    };
    /** The entries of the "Installation Paths" sheet, sorted. */
    std::vector<PathItem> makeInstallPathItems() const;

    void showInstallPaths();
    void showInstallPathMenu (juce::Component& anchor, const juce::String& path, bool soundLibraryEntry);
    juce::PopupMenu buildInstallPathMenu (const juce::String& path, bool soundLibraryEntry) const;
    void handleInstallPathMenuResult (int itemId, const juce::String& path, bool soundLibraryEntry);

    InfoSheet* getSheet() const noexcept { return sheet.get(); }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void imageLoaded (const juce::String& url, const juce::Image& image) override;

    GlassButton& getMainButton() noexcept { return mainButton; }
    GlassButton& getMoreButton() noexcept { return moreButton; }

    static void drawProgressBar (juce::Graphics&, juce::Rectangle<float> area, double value);
    static juce::String noBuildText();
    static const juce::String separator;

private:
    void showSheet (const juce::String& title, const juce::String& subtitle, std::vector<PathItem> items);
    void keepFocusInRow (juce::Component* focused, bool launchable);
    void requestArtwork();
    double progressValue() const;
    juce::String reinstallItemText (const juce::String& path) const;

    Product product;
    juce::String launchPath;
    std::unique_ptr<InfoSheet> sheet;
    ProductRowDialogs dialogs { *this };
    GlassButton mainButton { "Install" };
    GlassButton moreButton { "More" };
    juce::Image artwork;
    bool artworkRequested = false;
    bool hovered = false;
    /** The row holds the keyboard only until one of its controls stands again. */
    bool holdingFocus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassProductRow)
};
