// The step grid's commands against the real engine: the context menu's kinds
// and results (also once the grid is gone), applying a library groove's
// timing, nudging, the "g" key and the grouped-block control panel.
#include "widgets/GrooveEditorFixture.h"
#include "widgets/PresetBrowserDataProvider.h"

using namespace swingloom::test;

namespace
{
    /** The menu's top level as lines: "header:…", "---", "sub:…", "<id>:…". */
    juce::StringArray linesOf (const juce::PopupMenu& menu)
    {
        // Each top-level item becomes one string, so a whole menu compares as one StringArray;
        // submenus are named but not descended into.
        juce::StringArray lines;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
                lines.add ("header:" + item.text);
            else if (item.isSeparator)
                lines.add ("---");
            else if (item.subMenu != nullptr)
                lines.add ("sub:" + item.text);
            else
                lines.add (juce::String (item.itemID) + ":" + item.text);
        }
        return lines;
    }

    /** A grid whose menus are kept instead of shown: the test picks the item. */
    class MenuKeepingGrid final : public GrooveEditor
    {
    public:
        using GrooveEditor::GrooveEditor;

        // Keeps the menu and its result callback instead of showing them, so a test can inspect
        // the menu and call the callback later, even after the grid is destroyed.
        void presentContextMenu (juce::PopupMenu menu, juce::Point<int>, std::function<void (int)> handleResult) override
        {
            shown = std::move (menu);
            chooseItem = std::move (handleResult);
        }

        std::optional<juce::PopupMenu> shown;
        std::function<void (int)> chooseItem;
    };
}

TEST_F (GrooveEditorTest, TheMenuOffersBlockOrSelectionCommandsForWhatIsSelected)
{
    // Every step is at velocity 0.8; with no step selected and no lasso made yet,
    // createContextMenu returns nothing.
    loadGroove ([] (int) { return 0.8f; });
    EXPECT_FALSE (grid->createContextMenu().has_value()); // nothing selected

    clickStep (3);
    clickStep (5, MouseOptions::withShift());
    // Click and shift-click select steps 3 to 5, then a block is made over steps 4 to 7.
    const int blockId = groupSteps ({ 4, 5, 6, 7 });
    ASSERT_GE (blockId, 1000);

    // Steps 3, 4 and 5: the first is outside the block.
    auto menu = grid->createContextMenu();
    ASSERT_TRUE (menu.has_value());
    EXPECT_EQ (menu->kind, GrooveEditorContextMenu::Kind::selection);
    EXPECT_EQ (menu->steps, (std::vector<int> { 3, 4, 5 }));
    // The same item ids mean reset (100), group (101) and ungroup (102) in both the selection and
    // the block menus.
    EXPECT_EQ (linesOf (menu->menu), (juce::StringArray { "header:3 steps selected", "---",
                                                           "sub:Apply Timing from Template", "---",
                                                           "100:Reset Timing to Grid", "101:Group (G)" }));

    // Every template once, under its library category, the categories in the
    // browser's order; each a short list, no longer one list of them all.
    auto sorted = menu->templateNames;
    // A case-sensitive sort of the menu's names must equal the library's template list, so each
    // template is offered exactly once.
    sorted.sort (false);
    EXPECT_EQ (sorted, processor.getAvailableTemplates());
    ASSERT_GT (menu->templateNames.size(), 0);
    const auto browser = makeTemplatePresetProvider (&processor, {}, {});
    // Walks each template submenu, which must hold a header, a separator and then only category
    // submenus.
    for (juce::PopupMenu::MenuItemIterator it (menu->menu); it.next();)
    {
        if (it.getItem().subMenu == nullptr)
            continue;
        const auto& templates = *it.getItem().subMenu;
        const auto lines = linesOf (templates);
        ASSERT_GT (lines.size(), 2);
        EXPECT_EQ (lines[0], "header:Apply Timing Pattern");
        EXPECT_EQ (lines[1], "---");

        juce::StringArray categories;
        // Item ids run on from firstTemplateItemId across all categories in menu order, so id −
        // firstTemplateItemId indexes templateNames.
        int nextId = GrooveEditor::firstTemplateItemId;
        for (juce::PopupMenu::MenuItemIterator group (templates); group.next();)
        {
            if (group.getItem().subMenu == nullptr)
                continue;
            const auto category = group.getItem().text;
            categories.add (category);
            const auto items = linesOf (*group.getItem().subMenu);
            EXPECT_LE (items.size(), 32) << category;
            for (const auto& item : items)
            {
                const auto name = item.fromFirstOccurrenceOf (":", false, false);
                EXPECT_EQ (item.upToFirstOccurrenceOf (":", false, false).getIntValue(), nextId) << item;
                EXPECT_EQ (menu->templateNames[nextId++ - GrooveEditor::firstTemplateItemId], name);
                EXPECT_EQ (processor.getTemplateLibrary().getTemplateCategory (name), category) << name;
            }
        }
        EXPECT_EQ (nextId - GrooveEditor::firstTemplateItemId, menu->templateNames.size());
        EXPECT_EQ (lines.size(), 2 + categories.size());
        // Each category must stand later in the browser's category list than the one before it.
        for (int i = 1; i < categories.size(); ++i)
            EXPECT_LT (browser->getCategories().indexOf (categories[i - 1]), browser->getCategories().indexOf (categories[i]));
    }

    // All of the selection inside the block.
    click (*grid, blockPoint (blockId));
    menu = grid->createContextMenu();
    ASSERT_TRUE (menu.has_value());
    // Clicking the block puts the whole selection inside it, which makes the menu the block kind
    // and gives it the block's id.
    EXPECT_EQ (menu->kind, GrooveEditorContextMenu::Kind::block);
    EXPECT_EQ (menu->blockId, blockId);
    EXPECT_EQ (linesOf (menu->menu), (juce::StringArray { "header:Grouped block (4 steps)", "---",
                                                           "100:Reset Timing to Grid", "---", "102:Ungroup" }));

    clickStep (10);
    // A single step gets the singular header.
    EXPECT_EQ (grid->createContextMenu()->header, "1 step selected");

    // With nothing selected the last lasso's steps are the menu's.
    MouseGesture lasso (*grid, { 150.0f, 60.0f });
    // The lasso from x 150 to 170 catches steps 12 and 13. Ctrl-clicking each deselects it,
    // leaving the selection empty while the lasso's steps are still remembered.
    lasso.dragTo ({ 170.0f, 150.0f });
    lasso.release();
    clickStep (12, MouseOptions::withCtrl());
    clickStep (13, MouseOptions::withCtrl());
    ASSERT_TRUE (selection().empty());
    menu = grid->createContextMenu();
    ASSERT_TRUE (menu.has_value());
    EXPECT_EQ (menu->header, "2 steps selected");
    EXPECT_EQ (menu->steps, (std::vector<int> { 12, 13 }));
}

TEST_F (GrooveEditorTest, MenuResultsResetTimingGroupAndUngroup)
{
    // Every step is loaded at velocity 0.6 and timing 0.2.
    loadGroove ([] (int) { return 0.6f; }, [] (int) { return 0.2f; });
    clickStep (3);
    clickStep (4, MouseOptions::withCtrl());
    // The menu copies the selected steps 3 and 4 when it is made.
    const auto selectionMenu = *grid->createContextMenu();

    clickStep (9); // the menu keeps the steps it opened with
    // Only steps 3 and 4 go back to the grid; step 9, selected after the menu was made, keeps 0.2,
    // and velocities are untouched.
    grid->handleContextMenuResult (selectionMenu, GrooveEditor::resetTimingItemId);
    auto groove = PublishedGroove (processor);
    EXPECT_FLOAT_EQ (groove.timings[3], 0.0f);
    EXPECT_FLOAT_EQ (groove.timings[4], 0.0f);
    EXPECT_FLOAT_EQ (groove.timings[9], 0.2f);
    EXPECT_FLOAT_EQ (groove.velocities[3], 0.6f);

    // Dismissed, or an id it never offered: nothing.
    grid->handleContextMenuResult (selectionMenu, 0);
    // A selection menu does not offer ungroup, and 100000 past the first template id names no
    // template, so both are ignored like the dismissal id 0.
    grid->handleContextMenuResult (selectionMenu, GrooveEditor::ungroupItemId);
    grid->handleContextMenuResult (selectionMenu, GrooveEditor::firstTemplateItemId + 100000);
    EXPECT_TRUE (processor.getGroupedBlocks().empty());

    // "Group (G)" asks the main panel, which groups the grid's selection.
    clickStep (20);
    clickStep (22, MouseOptions::withShift());
    // The group item only raises a request on the panel. The block appears once messages are
    // pumped, covers steps 20 to 22 inclusive, and leaves nothing selected.
    grid->handleContextMenuResult (*grid->createContextMenu(), GrooveEditor::groupItemId);
    EXPECT_EQ (panel.groupRequests, 1);
    pumpMessages (30);
    const auto blocks = processor.getGroupedBlocks();
    ASSERT_EQ (blocks.size(), 1u);
    EXPECT_EQ (blocks[0].startStep, 20);
    EXPECT_EQ (blocks[0].endStep, 22);
    EXPECT_TRUE (selection().empty());

    // "Ungroup" removes the block and empties both panels.
    grid->refreshDisplayCache();
    click (*grid, blockPoint (blocks[0].id));
    // Clicking the block shows it in the microtiming panel; ungrouping must return both that panel
    // and the grouped-block panel to −1.
    ASSERT_EQ (panel.microtimingBlockId, blocks[0].id);
    grid->handleContextMenuResult (*grid->createContextMenu(), GrooveEditor::ungroupItemId);
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
    EXPECT_EQ (grid->getGroupedBlockPanel()->getActiveBlockId(), -1);
    EXPECT_EQ (panel.microtimingBlockId, -1);
}

TEST_F (GrooveEditorTest, ATemplatesTimingIsLaidOverTheSelectionInOrder)
{
    struct Case
    {
        const char* what;
        Swingloom::TimingDivision division;
        std::vector<int> steps;
        std::vector<float> expected;
    };
    const Case cases[] = {
        { "16 steps to the bar onto steps 8, 9, 10", Swingloom::Sixteenths, { 8, 9, 10 }, { 0.01f, 0.02f, 0.03f } },
        { "4 steps to the bar repeat over six steps", Swingloom::Quarters, { 20, 21, 22, 23, 24, 25 },
          { 0.01f, 0.02f, 0.03f, 0.04f, 0.01f, 0.02f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        loadGroove ([] (int) { return 0.7f; });
        // The stored template's step k has timing 0.01 × (k + 1) and velocity 0.8.
        storeGroove (processor, "Timing Source", c.division, [] (int) { return 0.8f; },
                     [] (int step) { return 0.01f * (float) (step + 1); });

        clickStep (c.steps.front());
        clickStep (c.steps.back(), MouseOptions::withShift());
        const auto menu = *grid->createContextMenu();
        const int index = menu.templateNames.indexOf ("Timing Source");
        ASSERT_GE (index, 0);
        // A template item's id is firstTemplateItemId plus the name's index in templateNames.
        grid->handleContextMenuResult (menu, GrooveEditor::firstTemplateItemId + index);

        const PublishedGroove groove (processor);
        // The template's timings are laid over the selection from the template's own first step,
        // not by matching step numbers: steps 8, 9 and 10 get 0.01, 0.02 and 0.03, not 0.09
        // onward. At four steps to the bar the four timings repeat, so the fifth and sixth
        // selected steps get 0.01 and 0.02 again, while velocities stay at 0.7.
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            EXPECT_NEAR (groove.timings[(size_t) c.steps[i]], c.expected[i], 1e-6f) << c.steps[i];
            EXPECT_FLOAT_EQ (groove.velocities[(size_t) c.steps[i]], 0.7f);
        }
        // The step after the selection keeps its timing of 0.
        EXPECT_FLOAT_EQ (groove.timings[(size_t) c.steps.back() + 1], 0.0f);
    }

    // A name the library no longer has changes nothing.
    const PublishedGroove before (processor);
    // An unknown name leaves every timing as it was.
    grid->applyTemplateTimingToSelection ("No Such Groove");
    EXPECT_EQ (PublishedGroove (processor).timings, before.timings);
}

TEST_F (GrooveEditorTest, AMenuResultArrivingAfterTheGridIsGoneDoesNothing)
{
    // Replaces the fixture's grid with one that keeps its menus.
    makeGrid<MenuKeepingGrid>();
    loadGroove ([] (int) { return 0.6f; }, [] (int) { return 0.2f; });
    auto* keeping = static_cast<MenuKeepingGrid*> (grid.get());

    clickStep (3);
    // A right click with step 3 selected builds the menu, and choosing reset through the kept
    // callback acts on step 3.
    click (*grid, { 300.0f, 60.0f }, MouseOptions::rightButton());
    ASSERT_TRUE (keeping->shown.has_value());
    EXPECT_EQ (linesOf (*keeping->shown)[0], "header:1 step selected");
    keeping->chooseItem (GrooveEditor::resetTimingItemId);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[3], 0.0f);

    clickStep (5);
    click (*grid, { 300.0f, 60.0f }, MouseOptions::rightButton());
    const auto chooseLater = keeping->chooseItem;
    // The panel drops its pointer to the grid before the grid is destroyed; the callback copied
    // beforehand then changes nothing, so step 5 keeps 0.2.
    panel.grid = nullptr;
    grid.reset();
    chooseLater (GrooveEditor::resetTimingItemId);
    EXPECT_FLOAT_EQ (PublishedGroove (processor).timings[5], 0.2f);
}

TEST_F (GrooveEditorTest, TheRightButtonOpensTheMenuEvenWhenLockedAndOnlyWithASelection)
{
    makeGrid<MenuKeepingGrid>();
    loadGroove ([] (int) { return 0.8f; });
    auto* keeping = static_cast<MenuKeepingGrid*> (grid.get());

    // A right click with nothing selected opens no menu.
    click (*grid, { 300.0f, 60.0f }, MouseOptions::rightButton());
    EXPECT_FALSE (keeping->shown.has_value());

    clickStep (3);
    // Clicking the lock icon locks the grid. A right click on step 8 still opens the menu and,
    // unlike a left click, leaves the selection at step 3.
    click (*grid, grid->getLayout().lockIcon.getCentre());
    ASSERT_TRUE (grid->isLocked());
    click (*grid, stepPoint (8), MouseOptions::rightButton());
    EXPECT_TRUE (keeping->shown.has_value());
    EXPECT_EQ (selection(), (std::set<int> { 3 }));
}

TEST_F (GrooveEditorTest, NudgingMovesTheSelectedStepsBySamplesOfASixteenth)
{
    loadGroove ([] (int) { return 0.6f; });
    // editStep is not held to that ±0.45 limit, which puts step 4 just under the 0.49 ceiling the
    // nudges run into.
    processor.editStep (4, 0.6f, 0.489f); // loaded grooves keep their timings within ±0.45
    clickStep (3);
    clickStep (4, MouseOptions::withShift());
    const auto& buttons = grid->getLayout().nudgeButtons;

    // At 48 kHz and 120 BPM a sixteenth is 6000 samples.
    struct Press
    {
        int button;
        float step3, step4;
    };
    // The buttons move the steps by −10, −1, +1 and +10 samples, each 1/6000 of a step. Step 4 at
    // 0.489 plus 10 samples would be 0.4907 and is held at 0.49. The following −1 and +1 then move
    // both steps together, step 3 from 10 to 9 samples and back.
    const Press presses[] = {
        { 0, -10.0f / 6000.0f, 0.489f - 10.0f / 6000.0f },
        { 3, 0.0f, 0.489f },
        { 3, 10.0f / 6000.0f, 0.49f },
        { 1, 9.0f / 6000.0f, 0.49f - 1.0f / 6000.0f },
        { 2, 10.0f / 6000.0f, 0.49f },
    };
    for (const auto& press : presses)
    {
        click (*grid, buttons[(size_t) press.button].toFloat().getCentre());
        const PublishedGroove groove (processor);
        EXPECT_NEAR (groove.timings[3], press.step3, 1e-6f) << press.button;
        EXPECT_NEAR (groove.timings[4], press.step4, 1e-6f) << press.button;
        EXPECT_FLOAT_EQ (groove.velocities[3], 0.6f);
    }

    // Nothing selected: nothing moves.
    grid->clearSelection();
    const PublishedGroove before (processor);
    grid->nudgeSelectedSteps (10);
    EXPECT_EQ (PublishedGroove (processor).timings, before.timings);
}

TEST_F (GrooveEditorTest, TheGKeyGroupsTheSelectionOrUngroupsTheActiveBlock)
{
    loadGroove ([] (int) { return 0.6f; });

    // With one step selected, 'g' is not taken: it logs a PATH line for step 3 and sends no group
    // request.
    clickStep (3);
    {
        StdoutCapture capture;
        EXPECT_FALSE (pressKey (*grid, textKey ('g')));
        EXPECT_TRUE (capture.finish().contains ("PATH 3"));
    }
    EXPECT_EQ (panel.groupRequests, 0);

    clickStep (4, MouseOptions::withShift());
    // With two steps selected, the key is taken and one group request reaches the panel.
    EXPECT_TRUE (pressKey (*grid, textKey ('g')));
    EXPECT_EQ (panel.groupRequests, 1);
    pumpMessages (30); // the created block becomes the active one
    const auto blocks = processor.getGroupedBlocks();
    ASSERT_EQ (blocks.size(), 1u);
    EXPECT_EQ (grid->getGroupedBlockPanel()->getActiveBlockId(), blocks[0].id);

    // Upper-case 'G' acts as 'g': with a block active, it ungroups that block and clears both
    // panels.
    EXPECT_TRUE (pressKey (*grid, textKey ('G')));
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
    EXPECT_EQ (grid->getGroupedBlockPanel()->getActiveBlockId(), -1);
    EXPECT_EQ (panel.microtimingBlockId, -1);

    // The arrows are taken and change nothing; other keys are left to the parents.
    const PublishedGroove before (processor);
    EXPECT_TRUE (pressKey (*grid, juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_TRUE (pressKey (*grid, juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_FALSE (pressKey (*grid, juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_FALSE (pressKey (*grid, textKey ('z', juce::ModifierKeys::ctrlModifier)));
    EXPECT_EQ (PublishedGroove (processor).timings, before.timings);

    // Locked, the grid takes no keys.
    clickStep (10);
    clickStep (11, MouseOptions::withShift());
    // The grid is locked with steps 10 and 11 selected; 'g' is refused, so the request count stays
    // at 1.
    click (*grid, grid->getLayout().lockIcon.getCentre());
    EXPECT_FALSE (pressKey (*grid, textKey ('g')));
    EXPECT_FALSE (pressKey (*grid, juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (panel.groupRequests, 1);
}

TEST_F (GrooveEditorTest, TheBlockPanelsKnobsReshapeTheBlockWithinTheSubdivisionCap)
{
    loadGroove ([] (int) { return 0.6f; });
    // A block of the single step 0.
    const int id = groupSteps ({ 0 });
    ASSERT_GE (id, 1000);
    auto& blockPanel = *grid->getGroupedBlockPanel();
    const auto stored = [this] { return processor.getGroupedBlocks().at (0); };

    // One step at 120 BPM lasts 125 ms: 128 notes would last 0.98 ms each, the cap is 25.
    juce::String trace;
    {
        StdoutCapture capture;
        // The cap of 25 is 125 ms / 5 ms; the clamp reaches both the stored block and the
        // divisions the panel shows.
        blockPanel.onDivisionsChanged (id, 128);
        trace = capture.finish();
    }
    EXPECT_TRUE (trace.contains ("SAFETY: Clamped 128 divisions to 25 (would have been 0.98ms/note, min is 5.0ms)"));
    EXPECT_EQ (stored().subdivisions, 25);
    EXPECT_EQ (blockPanel.getCurrentDivisions(), 25);

    // Six divisions give 20.8 ms a note, above the minimum, so the value is stored unchanged.
    blockPanel.onDivisionsChanged (id, 6);
    EXPECT_EQ (stored().subdivisions, 6);

    // Each knob changes only its own field: tension and rotation leave the subdivisions and each
    // other as they were.
    blockPanel.onTensionChanged (id, 0.5f);
    EXPECT_EQ (stored().tension, 0.5f);
    EXPECT_EQ (stored().subdivisions, 6);

    blockPanel.onRotationChanged (id, 0.25f);
    EXPECT_EQ (stored().rotation, 0.25f);
    EXPECT_EQ (stored().tension, 0.5f);

    // An unknown id reaches the engine, which finds no block.
    {
        StdoutCapture capture;
        blockPanel.onTensionChanged (77, 0.1f);
        EXPECT_TRUE (capture.finish().contains ("Block 77 not found"));
    }

    // The block is made active first, so ungrouping from the panel can be seen to reset both
    // panels' active block.
    click (*grid, blockPoint (id));
    blockPanel.onUngroup (id);
    EXPECT_TRUE (processor.getGroupedBlocks().empty());
    EXPECT_EQ (blockPanel.getActiveBlockId(), -1);
    EXPECT_EQ (panel.microtimingBlockId, -1);
}
