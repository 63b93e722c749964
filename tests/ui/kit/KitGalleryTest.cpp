// A gallery of every kit drawing and widget in one real window, for judging
// by eye. Runs only when QUORVELLE_KIT_GALLERY names the seconds to keep each
// stage on screen (take screenshots meanwhile); otherwise it is skipped.
#include "app/NavBar.h"
#include "support/RenderProbe.h"
#include "ui/kit/GlassButton.h"
#include "ui/kit/HubColours.h"
#include "ui/kit/HubDrawing.h"
#include "ui/kit/HubFont.h"
#include "ui/kit/HubIcons.h"
#include "ui/kit/NativeTextField.h"
#include "ui/kit/FadingScrollBar.h"
#include "ui/kit/FilterBar.h"
#include "ui/kit/GlassViewport.h"
#include "ui/kit/InfoSheet.h"
#include "ui/kit/RowList.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
// Draws a glass button in a fixed mouse state, so all states show at once.
struct StateButton : GlassButton
{
    StateButton (const juce::String& text, bool h, bool d) : GlassButton (text), highlighted (h), down (d) {}
    // The hover and press flags supplied by the framework are ignored in favour of the stored
    // ones, so each button shows one state all the time.
    void paintButton (juce::Graphics& g, bool, bool) override { GlassButton::paintButton (g, highlighted, down); }
    bool highlighted, down;
};

struct StateIconButton : NavBar::IconButton
{
    StateIconButton (const juce::String& label, int icon, bool h) : NavBar::IconButton (label, icon), highlighted (h) {}
    // Only the highlight is fixed here. The pressed state still follows the real mouse.
    void paintButton (juce::Graphics& g, bool, bool down) override { NavBar::IconButton::paintButton (g, highlighted, down); }
    bool highlighted;
};

struct Gallery : juce::Component
{
    // Buttons are added in the order resized lays them out. Indices 0–3 are the untinted states.
    // Indices 4–15 are four states for each of three tints. Indices 16–18 are the icon buttons.
    // Index 19 is the long label.
    Gallery()
    {
        const juce::Colour tints[] = { HubColours::highlight, HubColours::danger, HubColours::productDefault };
        const std::pair<bool, bool> states[] = { { false, false }, { true, false }, { true, true } };

        for (const auto& [h, d] : states)
            addButton (new StateButton (h ? (d ? "Pressed" : "Hover") : "Install", h, d));
        auto* disabled = addButton (new StateButton ("Disabled", false, false));
        disabled->setEnabled (false);

        for (auto tint : tints)
        {
            for (const auto& [h, d] : states)
                addButton (new StateButton (h ? (d ? "Pressed" : "Hover") : "Update", h, d))->setTintColour (tint);
            auto* off = addButton (new StateButton ("Disabled", false, false));
            off->setTintColour (tint);
            off->setEnabled (false);
        }
        for (int icon : { HubIcons::more, HubIcons::back, HubIcons::library })
            addButton (new StateButton ("", false, false))->setIcon (icon);
        addButton (new StateButton ("A label far too long for its button", false, false));

        // The email field is left empty, so its placeholder text shows.
        email.editor.setText ({});
        password.editor.setText ("secret", false);
        addAndMakeVisible (email);
        addAndMakeVisible (password);

        combo.addItem ("Window scale 100%", 1);
        combo.addItem ("Window scale 125%", 2);
        combo.addItem ("Window scale 150%", 3);
        // ID 2 is the 125% item, so the combo popup in stage 3 opens with that item ticked.
        combo.setSelectedId (2);
        addAndMakeVisible (combo);

        primary.setColour (juce::TextButton::buttonColourId, HubColours::highlight);
        addAndMakeVisible (primary);
        addAndMakeVisible (flat);
        ticked.setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (ticked);
        addAndMakeVisible (unticked);
        disabledToggle.setEnabled (false);
        disabledToggle.setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (disabledToggle);
        addAndMakeVisible (progress);
        addAndMakeVisible (busy);
        addAndMakeVisible (menuTarget);

        // The content is 900 px tall inside a 200 px view. Scrolling it to 200 puts the scroll
        // thumb part way down its track.
        longContent.setSize (200, 900);
        // false: the viewport does not own the content, which is a member of Gallery and is
        // destroyed with it.
        viewport.setViewedComponent (&longContent, false);
        viewport.setViewPosition (0, 200);
        addAndMakeVisible (viewport);

        barPlain.libraryButton.selected = true;
        barPlain.messagesButton.badgeCount = 7;
        barAdmin.adminButton.setVisible (true);
        barAdmin.setSelectedItem (NavBar::admin);
        // A three-digit badge count is shown next to the single-digit 7 on the plain bar.
        barAdmin.messagesButton.badgeCount = 150;
        barAdmin.messagesButton.selected = true;
        addAndMakeVisible (barPlain);
        addAndMakeVisible (barAdmin);

        for (int i = 0; i < 3; ++i)
        {
            // Only the middle button (i == 1) draws highlighted, so hovered and plain icon buttons
            // sit side by side.
            auto* b = hoverRow.add (new StateIconButton ("Hover", i, i == 1));
            addAndMakeVisible (b);
        }

        // The size is set last, so resized runs only once every child exists.
        setSize (1280, 860);
    }

    // The OwnedArray takes ownership of each button and deletes it with the gallery.
    GlassButton* addButton (GlassButton* button)
    {
        buttons.add (button);
        addAndMakeVisible (button);
        return button;
    }

    void resized() override
    {
        // The two nav bars fill the top 172 px. The button grid starts below them, at y 190.
        barPlain.setBounds (0, 0, getWidth(), 86);
        barAdmin.setBounds (0, 86, getWidth(), 86);

        // Glass buttons: 4 per row (normal, hover, pressed, disabled).
        for (int i = 0; i < buttons.size(); ++i)
        {
            // Four buttons per row at a 140 px pitch and a 58 px row step. For example, button 6
            // goes to row 1, column 2, at (300, 248).
            const int row = i / 4, col = i % 4;
            // Indices 16–18 are the icon-only buttons, drawn 60 px wide.
            const int w = i >= 16 && i < 19 ? 60 : 130;
            buttons[i]->setBounds (20 + col * 140, 190 + row * 58, w, 56);
        }
        // The long-label button is pinned to row 4, column 3, at (440, 422), whatever the button
        // count.
        buttons.getLast()->setBounds (20 + 3 * 140, 190 + 4 * 58, 130, 56);

        email.setBounds (620, 200, 280, 36);
        password.setBounds (620, 246, 280, 36);
        combo.setBounds (620, 300, 200, 30);
        primary.setBounds (620, 344, 130, 34);
        flat.setBounds (760, 344, 130, 34);
        ticked.setBounds (620, 390, 200, 24);
        unticked.setBounds (620, 416, 200, 24);
        disabledToggle.setBounds (620, 442, 200, 24);
        progress.setBounds (620, 478, 280, 12);
        busy.setBounds (620, 500, 280, 12);
        menuTarget.setBounds (940, 200, 160, 30);
        viewport.setBounds (1130, 200, 120, 200);

        for (int i = 0; i < hoverRow.size(); ++i)
            hoverRow[i]->setBounds (940 + i * 50, 460, 38, 38);
    }

    void paint (juce::Graphics& g) override
    {
        paintHubBackground (g, *this);

        // A big glass panel behind the icon rows.
        fillGlassPanel (g, { 20.0f, 500.0f, 560.0f, 330.0f }, 16.0f, 0.09f, 0.2f, juce::Colours::white);

        g.setColour (juce::Colours::white);
        // Each icon gets a 52 px column. Its top copy sits in a 24 px box with a faint outline.
        // Its bottom copy sits 50 px lower, centred in a 40 px box, with a 2 px stroke.
        for (int icon = 0; icon < HubIcons::count; ++icon)
        {
            const juce::Rectangle<float> area (40.0f + (float) icon * 52.0f, 520.0f, 24.0f, 24.0f);
            drawIcon (g, icon, area, 1.7f);
            // drawIcon uses the current colour, so white is set again after each faint outline.
            g.setColour (juce::Colours::white.withAlpha (0.25f));
            g.drawRect (area, 0.5f);
            g.setColour (juce::Colours::white);
            drawIcon (g, icon, area.translated (0.0f, 50.0f).withSizeKeepingCentre (40.0f, 40.0f), 2.0f);
        }
        drawCrossedOutIcon (g, HubIcons::windowMark, { 40.0f, 640.0f, 32.0f, 32.0f }, 1.6f);
        drawCrossedOutIcon (g, HubIcons::apple, { 100.0f, 640.0f, 32.0f, 32.0f }, 1.6f);

        // The store card's no-build mark over bright artwork.
        g.setColour (juce::Colour (0xfff5e6c8));
        g.fillRoundedRectangle (180.0f, 630.0f, 120.0f, 60.0f, 10.0f);
        // The same shadowed mark is drawn at 0x8c alpha and at full white, both over a light card,
        // for comparison.
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x8c));
        drawIconWithShadow (g, HubIcons::windowMark, { 200.0f, 642.0f, 24.0f, 24.0f }, 1.6f);
        g.setColour (juce::Colours::white);
        drawIconWithShadow (g, HubIcons::windowMark, { 250.0f, 642.0f, 24.0f, 24.0f }, 1.6f);

        g.setFont (makeHubFont ("Semibold", 15.0f));
        g.drawText ("Quorvelle Hub kit", 40, 720, 300, 24, juce::Justification::centredLeft);
        g.setFont (makeHubFont ("Thin", 13.0f));
        g.setColour (HubColours::textMuted);
        g.drawText ("Segoe UI Semilight stand-in", 40, 746, 300, 20, juce::Justification::centredLeft);
    }

    // The layout in resized depends on this array's order.
    juce::OwnedArray<GlassButton> buttons;
    NativeTextField email { 0, "Enter your email" };
    NativeTextField password { NativeTextField::passwordMode, "Enter your password" };
    juce::ComboBox combo;
    juce::TextButton primary { "Sign in" }, flat { "Cancel" }, menuTarget { "Filter" };
    juce::ToggleButton ticked { "Remember me" }, unticked { "Show all" }, disabledToggle { "Disabled" };
    // Each value must be declared before its ProgressBar, because the bar is built from a
    // reference to it. A value of −1 is outside 0 to 1, which makes JUCE's bar show its
    // indeterminate animation.
    double progressValue = 0.6, busyValue = -1.0;
    juce::ProgressBar progress { progressValue }, busy { busyValue };
    juce::Component longContent;
    juce::Viewport viewport;
    NavBar barPlain, barAdmin;
    // The gallery owns these buttons, like the glass buttons above.
    juce::OwnedArray<StateIconButton> hoverRow;
};

/** The list widgets as a page shows them: a filter bar over a scrolled row
    list in a glass viewport, its scroll bar and edge fades showing. */
struct ListsGallery : juce::Component
{
    ListsGallery()
    {
        filter.setCategories ({ "Piano", "Strings", "Brass", "Percussion" }, true);
        filter.setSelectedCategory ("Strings");
        addAndMakeVisible (filter);

        list.addHeading ("General");
        auto* version = list.addRow ("Version");
        version->setDetail ("1.2.0 - up to date");
        version->setAction ("Check Now", [] {});
        auto* scale = list.addRow ("Window scale");
        scale->setDetail ("125%");
        scale->setAction ("OK", [] {});
        list.addHeading ("Notation apps");
        auto* sibelius = list.addRow ("Sibelius");
        sibelius->setDetail ("Installed in /opt/Avid/Sibelius/Plugins/Quorvelle - a long path cut with an ellipsis");
        sibelius->setAction ("Uninstall", [] {});
        sibelius->setMoreAction ([] (juce::Component&) {});
        list.addRow ("Dorico")->setMoreAction ([] (juce::Component&) {});
        auto* busy = list.addRow ("Sound library");
        busy->setDetail ("Moving...");
        busy->setAction ("Move", [] {});
        // With its action button disabled, the row shows a task in progress.
        busy->actionButton.setEnabled (false);
        list.addHeading ("Account");
        auto* account = list.addRow ("Signed in as user@example.com");
        account->setAction ("Log Out", [] {});
        // The danger tint marks the one destructive action in the list.
        account->actionButton.setTintColour (HubColours::danger);
        // This title cannot fit beside its buttons, which shows how the row cuts long text.
        list.addRow ("A row whose title is far too long for the room that its action and More buttons leave it")
            ->setAction ("Update", [] {});
        list.addHeading ("Products");
        // The twelve product rows make the list taller than its viewport, so it has room to
        // scroll.
        for (int i = 1; i <= 12; ++i)
            list.addRow ("Quorvelle Instrument " + juce::String (i))->setDetail ("Installed 1.0." + juce::String (i));

        // false: the list is a member of ListsGallery, so the viewport must not delete it.
        viewport.setViewedComponent (&list, false);
        viewport.setScrollBarsShown (true, false);
        addAndMakeVisible (viewport);
        setSize (1000, 650);
    }

    void resized() override
    {
        filter.setBounds (0, 20, getWidth(), 30);
        viewport.setBounds (40, 70, getWidth() - 80, getHeight() - 70);
        // The list's height comes from its getTotalHeight, so it follows the rows added in the
        // constructor.
        layoutViewportContent (viewport, list, 320, [this] (int) { return list.getTotalHeight(); }, 0, 56);
    }

    void paint (juce::Graphics& g) override { paintHubBackground (g, *this); }

    FilterBar filter;
    RowList list;
    GlassViewport viewport;
};

std::vector<InfoSheet::Item> galleryItems (int count)
{
    // Only the third item has no action, and its long value shows how a row wraps and is cut.
    std::vector<InfoSheet::Item> items {
        { "Instrument", "/opt/Quorvelle/Library/Quorvelle Piano", [] (juce::Component&) {} },
        { "Plug-in", "/usr/lib/vst3/Quorvelle Piano.vst3", [] (juce::Component&) {} },
        { "Read me", "A value long enough to need a second line in the card, and then more than two lines, "
                     "so that it is cut where the row ends without squeezing its letters", {} },
    };
    // Numbered presets pad the list up to the count. For 30 items, Preset 3 to Preset 29 are added
    // after the three fixed ones.
    for (int i = (int) items.size(); i < count; ++i)
        items.push_back ({ "Preset " + juce::String (i), "/opt/Quorvelle/Presets/Preset " + juce::String (i), {} });
    // For counts below 3, resize trims the fixed items instead.
    items.resize ((size_t) count);
    return items;
}
} // namespace

TEST (KitGallery, ShowsEveryWidgetInARealWindow)
{
    // An unset or non-numeric variable reads as 0, which skips the test.
    const auto seconds = juce::SystemStats::getEnvironmentVariable ("QUORVELLE_KIT_GALLERY", {}).getIntValue();
    if (seconds <= 0)
        GTEST_SKIP() << "set QUORVELLE_KIT_GALLERY to the seconds per stage to show the gallery";

    hubtest::ScopedHubLookAndFeel lnf;
    Gallery gallery;
    gallery.setTopLeftPosition (0, 0);
    hubtest::DesktopWindow window (gallery, gallery.getWidth(), gallery.getHeight());
    window.host.setTopLeftPosition (0, 0);
    // One marker line is printed per stage, then that stage stays on screen for the chosen number
    // of seconds.
    std::cout << "gallery: stage shown" << std::endl;
    hubtest::pumpFor (seconds * 1000);

    // Stage 2: a menu with a ticked item, as the pages' choice menus are.
    juce::PopupMenu menu;
    menu.addSectionHeader ("Show");
    // The arguments are ID, text, enabled and ticked. Item 1 is ticked, and items 4 and 5 are
    // disabled, with item 5 also ticked.
    menu.addItem (1, "All products", true, true);
    menu.addItem (2, "Installed", true, false);
    menu.addItem (3, "Updates available", true, false);
    menu.addSeparator();
    menu.addItem (4, "Not available", false, false);
    menu.addItem (5, "Disabled but ticked", false, true);
    juce::PopupMenu::Item withKey ("Reload");
    withKey.itemID = 6;
    // The shortcut text is shown beside the item; no key is bound by it.
    withKey.shortcutKeyDescription = "Ctrl+R";
    menu.addItem (withKey);
    // Menus close when their process is not in front: give the window the
    // focus first, as a user's click would.
    gallery.menuTarget.setWantsKeyboardFocus (true);
    window.focus (gallery.menuTarget);
    // The menu opens asynchronously, so pumpFor both shows it and keeps it on screen.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&gallery.menuTarget));
    std::cout << "gallery: stage shown" << std::endl;
    hubtest::pumpFor (seconds * 1000);
    // Menus are closed before the next stage, and the 200 ms pump lets the close finish.
    juce::PopupMenu::dismissAllActiveMenus();
    hubtest::pumpFor (200);

    // Stage 3: the combo box's own list, its current item ticked.
    window.focus (gallery.combo);
    gallery.combo.showPopup();
    std::cout << "gallery: stage shown" << std::endl;
    hubtest::pumpFor (seconds * 1000);
    juce::PopupMenu::dismissAllActiveMenus();
    hubtest::pumpFor (200);

    // Stage 4: the list widgets, scrolled a little so both edge fades show,
    // the scroll bar shown by the scroll, a chip holding the keyboard focus.
    ListsGallery lists;
    hubtest::DesktopWindow listsWindow (lists, lists.getWidth(), lists.getHeight());
    listsWindow.host.setTopLeftPosition (0, 0);
    // The pump lets the new window appear and lay out before one of its chips takes the focus.
    hubtest::pumpFor (300);
    listsWindow.focus (*lists.filter.getChip (3));
    // A 30 px offset moves the list off its top edge while it can still scroll further, so both
    // edge fades are visible.
    lists.viewport.setViewPosition (0, 30);
    std::cout << "gallery: stage shown" << std::endl;
    hubtest::pumpFor (seconds * 1000);

    // Stage 5: an info sheet over the blurred window.
    {
        InfoSheet sheet ("Installation Paths", "Quorvelle Piano", galleryItems (3));
        sheet.captureBackground (listsWindow.host);
        listsWindow.host.addAndMakeVisible (sheet);
        std::cout << "gallery: stage shown" << std::endl;
        hubtest::pumpFor (seconds * 1000);
    }

    // Stage 6: a long sheet in a small window: the card stops 48 px from
    // the edges and its list scrolls.
    {
        // The window and its content are resized together. A card 48 px from each edge can then be
        // at most 420 − 96 = 324 px tall.
        listsWindow.host.setSize (640, 420);
        lists.setSize (640, 420);
        InfoSheet sheet ("Installation Paths", {}, galleryItems (30));
        sheet.captureBackground (listsWindow.host);
        listsWindow.host.addAndMakeVisible (sheet);
        std::cout << "gallery: stage shown" << std::endl;
        hubtest::pumpFor (seconds * 1000);
    }

    // Written for the record beside the screenshots.
    auto image = gallery.createComponentSnapshot (gallery.getLocalBounds());
    const auto file = hubtest::binaryDir().getChildFile ("kit-gallery.png");
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    // FileOutputStream appends to an existing file. Rewinding and truncating first makes each run
    // replace the previous image.
    out.setPosition (0);
    out.truncate();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
