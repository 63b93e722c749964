#pragma once

#include "ui/kit/FocusVisibility.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The Hub's look and feel: the palette written into the framework's colour
    table, the Hub's fonts, and the drawing of the framework's controls.
    Installed as the default look and feel for the application's life. */
class HubLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HubLookAndFeel();

    /** Width of the column at a popup-menu item's left that holds its tick;
        every item reserves it so ticked and unticked texts line up. */
    static constexpr int popupTickColumnWidth = 16;

    // Scroll bars: only a slim rounded thumb.
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;

    // Buttons
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled,
                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Text editors
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    // Popup menus
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, bool isHighlighted,
                                       const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&) override;
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics&, const juce::Rectangle<int>& area,
                                                const juce::String& sectionName,
                                                const juce::PopupMenu::Options&) override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                               int& idealWidth, int& idealHeight,
                                               const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;
    /** A menu shown inside a window is drawn over that window's picture, so
        it can be see-through outside its rounded shape. */
    void preparePopupMenuWindow (juce::Component& menuWindow) override;

    // Combo boxes
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** The wait cursor over the Hub while an opener the user started has not
        answered yet (OpenerWait); otherwise the component's own. */
    juce::MouseCursor getMouseCursorFor (juce::Component&) override;

    // Windows draw no resizable frame.
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

    // Progress bars: a rounded track with a fill, or a sliding block while
    // the amount is unknown.
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;

    /** Where a focused toggle button's ring goes: around its tick box and
        its text, inside the button. */
    static juce::Rectangle<float> toggleFocusArea (juce::ToggleButton& button, const juce::Font& font, float tick);

    /** The popup-menu item's text area inside its item area: after the tick
        column, 10 px from the highlight's edges. */
    static juce::Rectangle<int> popupItemTextArea (juce::Rectangle<int> itemArea);

    /** The square the tick of a ticked popup-menu item is drawn in. */
    static juce::Rectangle<float> popupItemTickArea (juce::Rectangle<int> itemArea);

    // The folder chooser's browser (HubLookAndFeelFileBrowser.cpp): its
    // title, rows and layout in the Hub's fonts and colours.
    juce::AttributedString createFileChooserHeaderText (const juce::String& title, const juce::String& instructions) override;
    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File& file, const juce::String& filename,
                             juce::Image* icon, const juce::String& fileSizeDescription,
                             const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                             int itemIndex, juce::DirectoryContentsDisplayComponent&) override;
    void layoutFileBrowserComponent (juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                     juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                     juce::TextEditor* filenameBox, juce::Button* goUpButton) override;
    juce::Button* createFileBrowserGoUpButton() override;
    /** The height of the browser's path box, folder box and up button. */
    static constexpr int fileBrowserControlHeight = 32;

    // Fonts
    juce::Font getLabelFont (juce::Label& label) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** Resolves the Windows families the Hub names to the fonts this system
        has, so text looks like the Hub's wherever the font is picked. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** Whether focus marks show now (they follow the keyboard's use). */
    FocusVisibility& getFocusVisibility() noexcept { return focusVisibility; }

private:
    FocusVisibility focusVisibility;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HubLookAndFeel)
};
