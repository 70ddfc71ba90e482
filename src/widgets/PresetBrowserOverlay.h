#pragma once

#include <JuceHeader.h>

#include "widgets/PresetBrowserDataProvider.h"
#include "widgets/PresetBrowserState.h"

#include <functional>
#include <memory>

/** Where the preset browser puts its parts. The panel is in the overlay's
    coordinates, centred (negative offsets when the overlay is smaller than
    it); everything else is in the panel's coordinates and does not depend on
    the overlay's size. */
struct PresetBrowserLayout
{
    static constexpr int panelWidth = 900;
    static constexpr int panelHeight = 550;

    juce::Rectangle<int> panel;
    juce::Rectangle<int> closeButton, title, subtitle, searchBox;
    juce::Rectangle<int> categoryList, presetList;
    juce::Rectangle<int> detailName, detailCategory, detailDescription, prevButton, nextButton;
    /** The translucent backgrounds behind the three columns. */
    juce::Rectangle<int> categoryColumn, itemColumn, detailColumn;
};
PresetBrowserLayout getPresetBrowserLayout (int width, int height);

/** Where a category row of the given size draws its current-row marker, its
    name and its item count. */
struct PresetBrowserCategoryRowAreas
{
    juce::Rectangle<int> marker, name, count;
};
PresetBrowserCategoryRowAreas getPresetBrowserCategoryRowAreas (int width, int height);

/** Where an item row of the given size draws its text. */
juce::Rectangle<int> getPresetBrowserItemTextArea (int width, int height);

/** The preset browser: a layer over a whole parent (the main panel) that dims
    it and shows a 900 x 550 panel with a title, a search box, the categories,
    the items of the chosen category, details of the highlighted item and two
    buttons that step through the items. What it lists comes from a
    PresetBrowserDataProvider; what a choice means is up to the caller's
    selection callback.

    The callback receives the item's text, synchronously:
    - on a click or double-click on an item and on Return with an item
      highlighted; the overlay then closes (it is removed and deleted
      asynchronously, after the callback has returned), and reports nothing
      more from then on;
    - on the step buttons and the Up / Down keys, with the newly highlighted
      item; the overlay stays open.
    Category changes, searches and closing without a choice (the close button,
    Escape, a click outside the panel) report nothing.

    Keys reach the overlay from the search box, which keeps the keyboard focus
    while the overlay is open: it uses the keys that edit its text and passes
    Escape, Return, Up and Down on. The overlay is a keyboard focus container
    whose only focusable control is the search box, so Tab and Shift+Tab leave
    the focus there instead of moving it to the parent's controls underneath.

    Created only by show(); it deletes itself when it closes (closeNow() at
    once), and at the latest when its parent is deleted, after which the
    callback is never called. Message thread only. */
class PresetBrowserOverlay : public juce::Component,
                             private juce::TextEditor::Listener,
                             private juce::ComponentListener
{
public:
    /** Opens a browser over the parent, unless one is already there (also one
        that is closing): then the provider and the callback are dropped. A
        null parent only prints a line. The keyboard focus goes to the search
        box once the message loop runs. The overlay takes the parent's size
        now and keeps it. */
    static void show (juce::Component* parent,
                      std::unique_ptr<PresetBrowserDataProvider> provider,
                      std::function<void (const juce::String&)> onSelect);

    /** The browser open over the parent, or null. */
    static PresetBrowserOverlay* findOn (juce::Component& parent);

    ~PresetBrowserOverlay() override;

    /** Closes the overlay without a choice; later calls do nothing. */
    void dismiss();
    /** Closes the overlay without a choice at once: it is removed from its
        parent and deleted before this returns. For a parent that is about to
        go, while it is still whole enough to take the focus back. */
    void closeNow();
    bool isClosing() const noexcept { return closing; }

    /** Chooses the item: reports it and closes. Ignored for an index outside
        the item rows and once the overlay is closing. */
    void selectItem (int index);
    /** Highlights the next (+1) or previous (-1) item, wrapping, and reports it. */
    void moveSelection (int step);

    const PresetBrowserState& getState() const noexcept { return state; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    class CategoryListModel;
    class PresetListModel;

private:
    class SearchBox;

    explicit PresetBrowserOverlay (std::unique_ptr<PresetBrowserDataProvider> provider);

    void textEditorTextChanged (juce::TextEditor&) override;
    void componentBeingDeleted (juce::Component&) override;

    void watchParent (juce::Component& parent);
    void chooseCategoryRow (int row);
    /** Shows the state's rows, highlight and details in the children. */
    void showCategories();
    void showItems();
    void updateDetails();
    /** Calls onSelect with the item, unless the overlay is deleted meanwhile;
        returns whether the overlay still exists. */
    bool report (const juce::String& item);

    std::function<void (const juce::String&)> onSelect;
    PresetBrowserState state;

    // The list models outlive the lists that point at them; the panel
    // outlives its children.
    std::unique_ptr<CategoryListModel> categoryModel;
    std::unique_ptr<PresetListModel> presetModel;
    std::unique_ptr<juce::Component> panel;
    std::unique_ptr<juce::TextEditor> searchBox;
    std::unique_ptr<juce::ListBox> categoryList;
    std::unique_ptr<juce::ListBox> presetList;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::Label> subtitleLabel;
    std::unique_ptr<juce::TextButton> closeButton;
    std::unique_ptr<juce::Label> detailName;
    std::unique_ptr<juce::Label> detailCategory;
    std::unique_ptr<juce::TextEditor> detailDescription;
    std::unique_ptr<juce::TextButton> prevButton;
    std::unique_ptr<juce::TextButton> nextButton;

    juce::Component::SafePointer<juce::Component> watchedParent;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserOverlay)
};
