/*
 * Lays out and runs a browser drawn over a parent component: a dimming layer with a centred panel
 * holding a search box, a category list, an item list and a detail column. The rows, details and
 * key handling all come from a PresetBrowserState built around the provider; the list models, the
 * search box and the buttons pass user actions to the overlay, which asks the state and then
 * refreshes lists and details. Choosing an item reports it through onSelect and closes, while
 * stepping with the arrows or buttons reports without closing. The overlay owns itself: dismiss
 * deletes it a message later, and the parent's destruction deletes it at once.
 */
#include "widgets/PresetBrowserOverlay.h"

#include "diagnostics/DeferredTrace.h"
#include "widgets/Theme.h"

// Every rectangle except the panel is in panel coordinates, starting at (0, 0), because the parts
// are children of the panel; paint shifts the column backgrounds by the panel's position.
PresetBrowserLayout getPresetBrowserLayout (int width, int height)
{
    PresetBrowserLayout layout;
    constexpr int panelWidth = PresetBrowserLayout::panelWidth;
    constexpr int panelHeight = PresetBrowserLayout::panelHeight;
    // Integer division truncates toward zero, also for a negative offset.
    layout.panel = { (width - panelWidth) / 2, (height - panelHeight) / 2, panelWidth, panelHeight };

    // Inside a 20-pixel margin the header is 30 tall with a 30-wide close button at its right. The
    // subtitle takes y 50 to 66 and the search box y 70 to 98, so the columns begin at y 106.
    auto area = juce::Rectangle<int> (panelWidth, panelHeight).reduced (20);
    auto header = area.removeFromTop (30);
    layout.closeButton = header.removeFromRight (30);
    layout.title = header;
    layout.subtitle = area.removeFromTop (16);
    area.removeFromTop (4);
    layout.searchBox = area.removeFromTop (28);
    area.removeFromTop (8);

    // Keeps the columns' top edge, y 106, before the lists are cut from it. The column backgrounds
    // below reuse it, and their height, panelHeight - 126, is the same as this area's.
    const auto columns = area;
    // The category list takes x 20 to 220, then a 12 gap, then the item list x 232 to 632, then
    // another 12 gap. The detail area starts at x 644 and runs to the right margin, panelWidth -
    // 664 wide, matching detailColumn.
    layout.categoryList = area.removeFromLeft (200);
    area.removeFromLeft (12);
    layout.presetList = area.removeFromLeft (400);
    area.removeFromLeft (12);

    // The detail contents sit 8 pixels inside the detail column. The two step buttons, 50 wide
    // with a 10 gap, take the bottom 30, and the description fills the space between the category
    // line and the 8-pixel gap above the buttons.
    auto detail = area.reduced (8);
    layout.detailName = detail.removeFromTop (24);
    detail.removeFromTop (4);
    layout.detailCategory = detail.removeFromTop (18);
    detail.removeFromTop (8);
    auto buttonRow = detail.removeFromBottom (30);
    layout.prevButton = buttonRow.removeFromLeft (50);
    buttonRow.removeFromLeft (10);
    layout.nextButton = buttonRow.removeFromLeft (50);
    detail.removeFromBottom (8);
    layout.detailDescription = detail;

    // The backgrounds run from the top of the lists to 20 above the panel's
    // bottom; the detail background also covers the gap before it.
    layout.categoryColumn = { 20, columns.getY(), 200, panelHeight - 126 };
    layout.itemColumn = { 232, columns.getY(), 400, panelHeight - 126 };
    layout.detailColumn = { 644, columns.getY(), panelWidth - 664, panelHeight - 126 };
    return layout;
}

PresetBrowserCategoryRowAreas getPresetBrowserCategoryRowAreas (int width, int height)
{
    // Marker bar 2 wide at the left edge, name from x 10 leaving 50 on the right, count 30 wide
    // ending 10 from the right. For width 200 the name spans x 10 to 160 and the count x 160 to
    // 190; below width 50 the name area is empty.
    return { { 0, 0, 2, height }, { 10, 0, std::max (width - 50, 0), height }, { width - 40, 0, 30, height } };
}

juce::Rectangle<int> getPresetBrowserItemTextArea (int width, int height)
{
    // Text inset by 10 on each side; a row narrower than 20 gets a zero-width area.
    return { 10, 0, std::max (width - 20, 0), height };
}

//==============================================================================
/** The search field. A single-line text editor would use Up and Down to move
    its caret to either end and swallow Escape and Return; here those four
    keys go on to the overlay, which steps through, chooses or closes. */
class PresetBrowserOverlay::SearchBox final : public juce::TextEditor
{
public:
    SearchBox() : juce::TextEditor ("Search")
    {
        setEscapeAndReturnKeysConsumed (false);
    }

    // Only Up and Down with no modifier are handed on; returning false lets the key travel up to
    // the overlay's keyPressed. With any modifier held, the editor handles them as usual.
    bool keyPressed (const juce::KeyPress& key) override
    {
        if ((key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
            && ! key.getModifiers().isAnyModifierKeyDown())
            return false;
        return juce::TextEditor::keyPressed (key);
    }
};

// Reads the category rows from the owner's state on every call, keeping no copy of its own; clicks
// go back through the owner so the lists and details change together.
class PresetBrowserOverlay::CategoryListModel final : public juce::ListBoxModel
{
public:
    explicit CategoryListModel (PresetBrowserOverlay& o) : owner (o) {}

    int getNumRows() override { return owner.state.getCategoryRows().size(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool) override
    {
        const auto& rows = owner.state.getCategoryRows();
        // A row index outside the state's current rows draws nothing.
        if (! juce::isPositiveAndBelow (row, rows.size()))
            return;

        const auto areas = getPresetBrowserCategoryRowAreas (width, height);
        const bool current = owner.state.isCurrentCategoryRow (row);
        if (current)
        {
            g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 0x1f));
            g.fillRect (0, 0, width, height);
            g.setColour (ThemeColours::electricCyan);
            g.fillRect (areas.marker);
        }

        g.setFont (getThemeFont (11.0f));
        g.setColour (current ? ThemeColours::electricCyan : ThemeColours::textPrimary);
        // Long names are shortened with an ellipsis inside the name area.
        g.drawText (rows[row], areas.name, juce::Justification::centredLeft, true);

        // Counted afresh on every paint, and never narrowed by the search.
        const int count = owner.state.getItemCountForCategoryRow (row);
        // A category with no items shows no number.
        if (count > 0)
        {
            g.setFont (getThemeFont (9.0f));
            g.setColour (ThemeColours::textSecondary);
            g.drawText (juce::String (count), areas.count, juce::Justification::centredRight, true);
        }
    }

    void listBoxItemClicked (int row, const juce::MouseEvent&) override { owner.chooseCategoryRow (row); }

private:
    PresetBrowserOverlay& owner;
};

// The highlight follows the state's selected index, not the ListBox's own selection or the
// rowIsSelected flag, which is ignored.
class PresetBrowserOverlay::PresetListModel final : public juce::ListBoxModel
{
public:
    explicit PresetListModel (PresetBrowserOverlay& o) : owner (o) {}

    int getNumRows() override { return owner.state.getItemRows().size(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool) override
    {
        const auto& rows = owner.state.getItemRows();
        if (! juce::isPositiveAndBelow (row, rows.size()))
            return;

        const bool highlighted = row == owner.state.getSelectedIndex();
        if (highlighted)
        {
            g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 0x26));
            g.fillRect (0, 0, width, height);
        }
        g.setFont (getThemeFont (11.0f));
        g.setColour (highlighted ? ThemeColours::electricCyan : ThemeColours::textPrimary);
        // drawText may shorten a long name with an ellipsis; the tooltip below shows it in full.
        g.drawText (rows[row], getPresetBrowserItemTextArea (width, height), juce::Justification::centredLeft, true);
    }

    // A single click already chooses; the double-click's second report is
    // refused because the overlay is closing by then.
    void listBoxItemClicked (int row, const juce::MouseEvent&) override { owner.selectItem (row); }
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override { owner.selectItem (row); }

    juce::String getTooltipForRow (int row) override
    {
        const auto& rows = owner.state.getItemRows();
        // Rows outside the state's current rows get no tooltip.
        return juce::isPositiveAndBelow (row, rows.size()) ? rows[row] : juce::String();
    }

private:
    PresetBrowserOverlay& owner;
};

//==============================================================================
namespace
{
    void styleLabel (juce::Label& label, const juce::Font& font, juce::Colour colour)
    {
        label.setFont (font);
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (juce::Justification::centredLeft);
    }

    // The search box is the only child that takes the keyboard focus: a click
    // anywhere else in the panel leaves the focus there, so the browser's keys
    // keep working, instead of letting it climb to the main panel behind.
    void styleButton (juce::TextButton& button, juce::Colour face, juce::Colour text)
    {
        button.setColour (juce::TextButton::buttonColourId, face);
        button.setColour (juce::TextButton::textColourOffId, text);
        button.setWantsKeyboardFocus (false);
    }

    // Transparent so the column backgrounds the overlay paints show through, and without focus so
    // that keys keep going to the search box or the overlay.
    void styleList (juce::ListBox& list, int rowHeight)
    {
        list.setRowHeight (rowHeight);
        list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
        list.setWantsKeyboardFocus (false);
    }
}

// Does nothing when the parent is null or already has an overlay among its direct children, so a
// second call neither stacks a second browser nor replaces the first one's callback.
void PresetBrowserOverlay::show (juce::Component* parent,
                                 std::unique_ptr<PresetBrowserDataProvider> provider,
                                 std::function<void (const juce::String&)> onSelect)
{
    if (parent == nullptr)
    {
        printTrace ("PresetBrowserOverlay::show - null parent\n");
        return;
    }
    if (findOn (*parent) != nullptr)
        return;

    // Owned by itself from here on: it deletes itself when it closes or when
    // the parent goes.
    std::unique_ptr<PresetBrowserOverlay> overlay (new PresetBrowserOverlay (std::move (provider)));
    overlay->onSelect = std::move (onSelect);
    // Covers the whole parent as it is sized now, which is the area the dimming layer and outside
    // clicks work in.
    overlay->setBounds (0, 0, parent->getWidth(), parent->getHeight());
    overlay->setVisible (true);
    parent->addChildComponent (overlay.get());
    // This listener is what lets componentBeingDeleted close the overlay when the parent is
    // destroyed.
    overlay->watchParent (*parent);
    overlay->toFront (true);

    // Focus is taken one message later, once the overlay is attached and in front; the SafePointer
    // and isShowing checks skip this if the overlay was closed or hidden in between.
    juce::Component::SafePointer<PresetBrowserOverlay> safe (overlay.release());
    juce::MessageManager::callAsync ([safe]
    {
        if (safe != nullptr && safe->searchBox->isShowing())
            safe->searchBox->grabKeyboardFocus();
    });
}

PresetBrowserOverlay* PresetBrowserOverlay::findOn (juce::Component& parent)
{
    // Looks only at direct children and returns the first overlay found.
    for (auto* child : parent.getChildren())
        if (auto* overlay = dynamic_cast<PresetBrowserOverlay*> (child))
            return overlay;
    return nullptr;
}

// The provider moves into the state, which supplies the title, subtitle, rows and details
// everything below reads.
PresetBrowserOverlay::PresetBrowserOverlay (std::unique_ptr<PresetBrowserDataProvider> provider)
    : state (std::move (provider))
{
    panel = std::make_unique<juce::Component>();
    // The panel's empty parts pass clicks to the overlay, which ignores those inside the panel.
    panel->setInterceptsMouseClicks (false, true);
    addAndMakeVisible (*panel);

    titleLabel = std::make_unique<juce::Label> ("Title", state.getTitle());
    styleLabel (*titleLabel, getThemeFontAlt (14.0f), ThemeColours::textPrimary);
    panel->addAndMakeVisible (*titleLabel);

    subtitleLabel = std::make_unique<juce::Label> ("Subtitle", state.getSubtitle());
    styleLabel (*subtitleLabel, getThemeFont (10.0f), ThemeColours::textSecondary);
    panel->addAndMakeVisible (*subtitleLabel);

    closeButton = std::make_unique<juce::TextButton> ("X");
    styleButton (*closeButton, juce::Colours::transparentBlack, ThemeColours::textSecondary);
    closeButton->onClick = [this] { dismiss(); };
    panel->addAndMakeVisible (*closeButton);

    searchBox = std::make_unique<SearchBox>();
    searchBox->setFont (getThemeFont (11.0f));
    searchBox->setTextToShowWhenEmpty ("Search presets...", ThemeSignalColours::searchHint);
    searchBox->setColour (juce::TextEditor::backgroundColourId, ThemeColours::controlBackground);
    searchBox->setColour (juce::TextEditor::textColourId, ThemeColours::textPrimary);
    searchBox->setColour (juce::TextEditor::outlineColourId, ThemeColours::outline);
    searchBox->setColour (juce::TextEditor::focusedOutlineColourId,
                          ThemeColours::electricCyan.withAlpha ((juce::uint8) 0x99));
    // Each edit reaches textEditorTextChanged, which re-filters through the state.
    searchBox->addListener (this);
    panel->addAndMakeVisible (*searchBox);

    // Each model holds a reference back to this overlay so that its rows come from the same state;
    // the ListBox is handed the model as a raw pointer.
    categoryModel = std::make_unique<CategoryListModel> (*this);
    categoryList = std::make_unique<juce::ListBox> ("Categories", categoryModel.get());
    styleList (*categoryList, 28);
    panel->addAndMakeVisible (*categoryList);

    presetModel = std::make_unique<PresetListModel> (*this);
    presetList = std::make_unique<juce::ListBox> ("Presets", presetModel.get());
    styleList (*presetList, 24);
    panel->addAndMakeVisible (*presetList);

    detailName = std::make_unique<juce::Label> ("DetailName");
    styleLabel (*detailName, getThemeFontAlt (14.0f), ThemeColours::electricCyan);
    panel->addAndMakeVisible (*detailName);

    detailCategory = std::make_unique<juce::Label> ("DetailCategory");
    styleLabel (*detailCategory, getThemeFont (10.0f), ThemeColours::textSecondary);
    panel->addAndMakeVisible (*detailCategory);

    // A read-only, focus-free text editor used only to show word-wrapped multi-line text; its
    // background and outlines are made transparent below so the detail column shows through.
    detailDescription = std::make_unique<juce::TextEditor> ("DetailDescription");
    detailDescription->setMultiLine (true, true);
    detailDescription->setReadOnly (true);
    detailDescription->setScrollbarsShown (false);
    detailDescription->setCaretVisible (false);
    detailDescription->setWantsKeyboardFocus (false);
    detailDescription->setMouseClickGrabsKeyboardFocus (false);
    detailDescription->setFont (getThemeFont (10.0f));
    detailDescription->setColour (juce::TextEditor::textColourId,
                                  ThemeColours::textSecondary.withAlpha ((juce::uint8) 0xcc));
    for (const auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                           juce::TextEditor::focusedOutlineColourId })
        detailDescription->setColour (id, juce::Colours::transparentBlack);
    panel->addAndMakeVisible (*detailDescription);

    prevButton = std::make_unique<juce::TextButton> (juce::String::charToString ((juce::juce_wchar) 0x25C0));
    styleButton (*prevButton, ThemeColours::surfaceRaised, ThemeColours::textPrimary);
    // Both step buttons report each item they land on and keep the browser open.
    prevButton->onClick = [this] { moveSelection (-1); };
    panel->addAndMakeVisible (*prevButton);

    nextButton = std::make_unique<juce::TextButton> (juce::String::charToString ((juce::juce_wchar) 0x25B6));
    styleButton (*nextButton, ThemeColours::surfaceRaised, ThemeColours::textPrimary);
    nextButton->onClick = [this] { moveSelection (+1); };
    panel->addAndMakeVisible (*nextButton);

    // Clicks on the dimmed area outside the panel land on the overlay itself, where mouseDown
    // closes it.
    setInterceptsMouseClicks (true, true);
    // Tab and Shift+Tab cycle inside the overlay only: the focus never reaches
    // the controls hidden behind the dimmed layer, so Escape, Return and the
    // arrow keys keep arriving here.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    // Fills both lists and the details once, before the overlay is shown.
    showCategories();
}

PresetBrowserOverlay::~PresetBrowserOverlay()
{
    searchBox->removeListener (this);
    // watchedParent is a SafePointer, so it is null once the parent has gone, and no listener is
    // removed from a destroyed component.
    if (watchedParent != nullptr)
        watchedParent->removeComponentListener (this);
}

void PresetBrowserOverlay::watchParent (juce::Component& parent)
{
    watchedParent = &parent;
    parent.addComponentListener (this);
}

void PresetBrowserOverlay::componentBeingDeleted (juce::Component& component)
{
    // The parent never owned the overlay: go with it, reporting nothing more.
    if (&component == watchedParent.getComponent())
        closeNow();
}

void PresetBrowserOverlay::closeNow()
{
    // Deletes at once, not a message later, because the parent is being destroyed now. Clearing
    // onSelect and setting closing first means report and dismiss do nothing if reached during
    // destruction.
    onSelect = nullptr;
    closing = true;
    delete this;
}

//==============================================================================
void PresetBrowserOverlay::dismiss()
{
    // From here on a second dismiss, selectItem and moveSelection do nothing. Deletion waits for a
    // later message so that the button, list or key handler that called this can return before the
    // overlay is freed.
    if (closing)
        return;
    closing = true;

    juce::Component::SafePointer<PresetBrowserOverlay> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (auto* overlay = safe.getComponent())
        {
            // The unique_ptr deletes the overlay at the end of this block whether or not it still
            // has a parent; it is taken out of the parent first.
            const std::unique_ptr<PresetBrowserOverlay> owned (overlay);
            if (auto* parent = overlay->getParentComponent())
                parent->removeChildComponent (overlay);
        }
    });
}

bool PresetBrowserOverlay::report (const juce::String& item)
{
    // Returns whether the overlay still exists after the callback; with no callback nothing is
    // reported and it returns true.
    if (! onSelect)
        return true;

    // The callback may delete the parent, and the overlay with it: call a copy
    // and look before touching anything afterwards.
    juce::Component::SafePointer<PresetBrowserOverlay> safe (this);
    const auto callback = onSelect;
    callback (item);
    return safe != nullptr;
}

void PresetBrowserOverlay::selectItem (int index)
{
    // Refused while closing or when the state will not highlight the index. In a double-click, the
    // first click reports and calls dismiss, so the second report stops here on closing.
    if (closing || ! state.highlightItem (index))
        return;

    presetList->repaint();
    // If the callback destroyed the overlay, report returns false and dismiss is not reached.
    if (report (state.getItemRows()[index]))
        dismiss();
}

void PresetBrowserOverlay::moveSelection (int step)
{
    if (closing)
        return;

    const int index = state.moveSelection (step);
    // A negative index from the state means nothing was moved to, so nothing is repainted or
    // reported.
    if (index < 0)
        return;

    // selectRow also scrolls the row into view, which the state's index alone would not do.
    presetList->selectRow (index);
    presetList->repaint();
    updateDetails();
    // The result is not checked, because nothing touches the overlay after the report.
    report (state.getItemRows()[index]);
}

void PresetBrowserOverlay::chooseCategoryRow (int row)
{
    // A refused row leaves the lists untouched; a new category refills the items and details and
    // repaints the category list for its new current row.
    if (! state.chooseCategoryRow (row))
        return;
    showItems();
    categoryList->repaint();
}

void PresetBrowserOverlay::textEditorTextChanged (juce::TextEditor&)
{
    // The whole text goes to the state on every edit, then both lists are rebuilt, which also
    // clears the item list's own selection.
    state.setSearchText (searchBox->getText());
    showCategories();
}

void PresetBrowserOverlay::showCategories()
{
    categoryList->updateContent();
    categoryList->repaint();
    showItems();
}

void PresetBrowserOverlay::showItems()
{
    presetList->updateContent();
    // Clears the ListBox's own selection; rows are highlighted from the state's selected index
    // instead.
    presetList->deselectAllRows();
    presetList->repaint();
    updateDetails();
}

void PresetBrowserOverlay::updateDetails()
{
    const auto details = state.getDetails();
    detailName->setText (details.name, juce::dontSendNotification);
    detailCategory->setText (details.category, juce::dontSendNotification);
    // Sent without a change message, so setting the description reaches no text-editor listener.
    detailDescription->setText (details.description, false);
}

//==============================================================================
bool PresetBrowserOverlay::keyPressed (const juce::KeyPress& key)
{
    using Action = PresetBrowserState::KeyAction;
    // The state turns the key into an action and this method carries it out; notUsed returns false
    // so the key goes on to the parent components.
    switch (state.handleKey (key))
    {
        case Action::notUsed:
            return false;
        case Action::usedOnly:
            return true;
        case Action::dismiss:
            dismiss();
            return true;
        case Action::chooseSelected:
            // Return goes through selectItem, which reports the highlighted item and closes, or
            // does nothing if the state refuses that index.
            selectItem (state.getSelectedIndex());
            return true;
        case Action::previousItem:
            moveSelection (-1);
            return true;
        case Action::nextItem:
            moveSelection (+1);
            return true;
        // Handled like chooseCategoryRow after the state has already changed the category.
        case Action::categoryChanged:
            showItems();
            categoryList->repaint();
            return true;
    }
    // Reached only for a value outside the listed actions.
    return false;
}

void PresetBrowserOverlay::mouseDown (const juce::MouseEvent& e)
{
    // A click on the dimmed area closes without reporting. Clicks on the panel's empty space also
    // reach here but fall inside its bounds and are ignored.
    if (! panel->getBounds().contains (e.getPosition()))
        dismiss();
}

void PresetBrowserOverlay::paint (juce::Graphics& g)
{
    // Drawn beneath all children: the dimming layer, a faint glow 2 pixels outside the panel, the
    // panel's rounded body and outline, then the three column backgrounds.
    g.fillAll (ThemeColours::shadow.withAlpha ((juce::uint8) 0x99));

    const auto layout = getPresetBrowserLayout (getWidth(), getHeight());
    const auto p = layout.panel.toFloat();

    g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 0x14));
    g.drawRoundedRectangle (p.expanded (2.0f), 10.0f, 2.0f);

    g.setColour (ThemeColours::background);
    g.fillRoundedRectangle (p, 8.0f);

    g.setColour (ThemeColours::electricCyan.withAlpha ((juce::uint8) 0x66));
    g.drawRoundedRectangle (p, 8.0f, 0.5f);

    g.setColour (ThemeColours::surface.withAlpha ((juce::uint8) 0x4c));
    for (const auto& column : { layout.categoryColumn, layout.itemColumn, layout.detailColumn })
        g.fillRoundedRectangle (column.translated (layout.panel.getX(), layout.panel.getY()).toFloat(), 4.0f);
}

void PresetBrowserOverlay::resized()
{
    const auto layout = getPresetBrowserLayout (getWidth(), getHeight());
    // The panel goes where the layout centres it; its children take positions relative to the
    // panel.
    panel->setBounds (layout.panel);
    closeButton->setBounds (layout.closeButton);
    titleLabel->setBounds (layout.title);
    subtitleLabel->setBounds (layout.subtitle);
    searchBox->setBounds (layout.searchBox);
    categoryList->setBounds (layout.categoryList);
    presetList->setBounds (layout.presetList);
    detailName->setBounds (layout.detailName);
    detailCategory->setBounds (layout.detailCategory);
    detailDescription->setBounds (layout.detailDescription);
    prevButton->setBounds (layout.prevButton);
    nextButton->setBounds (layout.nextButton);
}
