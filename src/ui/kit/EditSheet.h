#pragma once

#include "ui/kit/GlassButton.h"
#include "ui/kit/GlassViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** A modal form over the whole window: a glass card with a title, a
    scrolling list of typed fields, a status line and Save and Cancel, over a
    blurred, darkened picture of the window. Save hands the owner only the
    fields the user changed; the owner reports the outcome with setStatus and
    deletes the sheet from onClose. Clicks outside the card are absorbed and
    do not close it; Escape and Cancel do. The sheet follows its parent's size
    and takes the keyboard focus when added. Message thread.

    Owner's order: construct, set onClose and onSave, give it the parent's
    whole area, captureBackground (parent), add it as a visible child. */
class EditSheet : public juce::Component,
                  private juce::FocusChangeListener
{
public:
    enum class FieldKind : int
    {
        text = 0,
        integer = 1,
        toggle = 2,
        multiLineText = 3
    };

    /** One field as the owner describes it. A toggle's value is an integer
        in text, non-zero meaning on. A field that is not editable is shown
        read-only. */
    struct Field
    {
        juce::String key;
        juce::String label;
        juce::String value;
        FieldKind kind = FieldKind::text;
        bool editable = true;
    };

    /** One built row of the form. */
    struct Row
    {
        juce::String key, label, initialValue;
        FieldKind kind = FieldKind::text;
        juce::TextEditor* editor = nullptr;
        juce::ToggleButton* toggle = nullptr;
        juce::Rectangle<int> labelBounds;
    };

    /** The field rows: a caption above each editor. */
    class Content : public juce::Component
    {
    public:
        void buildEditors (const std::vector<Field>& fields);

        /** 118 per multi-line row plus 60 per other row, whatever the width. */
        int rowsHeight (int width) const;

        /** The changed values: an object with one property per changed,
            editable field, in row order (toggles as 1 or 0, integers as an
            int, clamped to the int range, other kinds as text). */
        juce::var collectChanges() const;

        const std::vector<Row>& getRows() const noexcept { return rows; }

        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        std::vector<Row> rows;
        juce::OwnedArray<juce::TextEditor> editors;
        juce::OwnedArray<juce::ToggleButton> toggles;
    };

    EditSheet (juce::String title, std::vector<Field> fields);
    ~EditSheet() override;

    /** Called once, through a posted message, after Cancel or Escape; only
        while the sheet exists. The owner deletes the sheet there. */
    std::function<void()> onClose;

    /** Called by Save with collectChanges(). Save neither closes the sheet
        nor disables anything. */
    std::function<void (const juce::var& changes)> onSave;

    juce::String title;
    juce::String statusText;
    bool statusIsError = false;
    juce::Image backdrop;

    /** Keeps a reduced, blurred snapshot of the component to paint behind
        the card. */
    void captureBackground (juce::Component& behind);

    /** Shows the text in the status line, in the error colour when flagged. */
    void setStatus (const juce::String& text, bool isError);

    /** The content's changes (see Content::collectChanges). */
    juce::var collectChanges() const;

    /** Lets the owner stop Save while it is busy with a save. */
    void setSaveEnabled (bool enabled);

    /** Asks to close: only the first call posts the close. */
    void close();
    bool isClosing() const noexcept { return closing; }

    /** Parts placed by resized, for the owner's and tests' reference. */
    juce::Rectangle<int> getCardBounds() const noexcept { return card; }
    juce::Rectangle<int> getStatusBounds() const noexcept { return statusBounds; }
    GlassViewport& getViewport() noexcept { return viewport; }
    Content& getContent() noexcept { return content; }
    GlassButton& getSaveButton() noexcept { return saveButton; }
    GlassButton& getCancelButton() noexcept { return cancelButton; }

    /** Absorbs every click outside the controls: nothing behind is reached. */
    void mouseDown (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;
    /** Escape in an editor leaves the editor (its text stays, the sheet
        takes the focus); Escape anywhere else in the sheet closes it. Space
        presses the focused toggle or button. */
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void parentSizeChanged() override;
    void visibilityChanged() override;

private:
    void followParent();
    void takeFocusWhenShowing();
    /** Scrolls the rows so that the focused field, with its label, shows. */
    /** Moving between two fields tells no parent, so the sheet follows the
        focus here (posted by the framework, after the move). */
    void globalFocusChanged (juce::Component* focused) override;

    std::vector<Field> fields;
    GlassViewport viewport;
    Content content;
    GlassButton saveButton { "Save" };
    GlassButton cancelButton { "Cancel" };
    juce::Rectangle<int> card, statusBounds;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditSheet)
};
