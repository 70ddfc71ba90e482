// The step grid's commands: the context menu and its handler, applying a
// library groove's timing, nudging, the "g" key, and the handlers behind the
// grouped-block control panel.
#include "widgets/GrooveEditor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWords.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GroupedBlockControlPanel.h"
#include "widgets/PresetBrowserDataProvider.h"

#include <algorithm>
#include <cstdlib>

//==============================================================================
std::optional<GrooveEditorContextMenu> GrooveEditor::createContextMenu()
{
    // Without a processor there is no template library or live editor to act on, so no menu is
    // built and showContextMenuAt shows nothing.
    if (processor == nullptr)
        return std::nullopt;

    // The steps of the selection, or of the last lasso when nothing is selected.
    std::vector<int> steps (selectedSteps.begin(), selectedSteps.end());
    // selectedSteps comes out in ascending order, but lasso steps are added in the lasso's own
    // order and are not sorted here, so steps.front() is the first step the lasso yields.
    if (steps.empty())
        for (const int step : lassoSelection)
            steps.push_back (step);
    // With neither a selection nor a lasso there is nothing to act on, so a right-click on an
    // empty grid opens no menu.
    if (steps.empty())
        return std::nullopt;

    GrooveEditorContextMenu result;
    result.steps = steps;
    const int count = (int) steps.size();

    const auto blocks = copyGroupedBlocks();
    // Only the block holding the first step is a candidate; the block menu is chosen only if every
    // other step lies inside that same block. For example, steps 4–7 with a block spanning 4–7 get
    // the block menu, while steps 3–7 get the selection menu.
    const auto container = std::find_if (blocks.begin(), blocks.end(), [first = steps.front()] (const GroupedBlock& b)
                                         { return first >= b.startStep && first <= b.endStep; });
    const bool allInBlock = container != blocks.end()
                            && std::all_of (steps.begin(), steps.end(), [&container] (int step)
                                            { return step >= container->startStep && step <= container->endStep; });

    if (allInBlock)
    {
        // The block menu keeps the block's id, so the handler ungroups the block found here even
        // if the selection changes while the menu is open.
        result.kind = GrooveEditorContextMenu::Kind::block;
        result.blockId = container->id;
        result.header = "Grouped block (" + juce::String (count) + " steps)";
        result.menu.addSectionHeader (result.header);
        result.menu.addSeparator();
        result.menu.addItem (resetTimingItemId, "Reset Timing to Grid");
        result.menu.addSeparator();
        result.menu.addItem (ungroupItemId, "Ungroup");
        return result;
    }

    result.kind = GrooveEditorContextMenu::Kind::selection;
    // For example, a count of 1 gives "1 step selected" and a count of 3 gives "3 steps selected".
    result.header = juce::String (count) + " step" + (count > 1 ? "s" : "") + " selected";

    // The templates under the library's categories, in the browser's order:
    // a short list per category, so that every template is one click away
    // where one list of them all would run off the screen.
    juce::PopupMenu templates;
    templates.addSectionHeader ("Apply Timing Pattern");
    templates.addSeparator();
    // A provider is built fresh each time the menu opens, so templates added to the library since
    // the last menu show up.
    const auto library = makeTemplatePresetProvider (processor, {}, {});
    for (const auto& category : library->getCategories())
    {
        const auto names = library->getItemsInCategory (category);
        // An empty category is skipped, so no empty submenu appears and no item id is used up.
        if (names.isEmpty())
            continue;

        juce::PopupMenu group;
        for (const auto& name : names)
        {
            // Each item's id is firstTemplateItemId plus the name's index in templateNames, so the
            // handler recovers the name by subtraction. For example, the third template overall
            // gets firstTemplateItemId + 2.
            group.addItem (firstTemplateItemId + result.templateNames.size(), name);
            result.templateNames.add (name);
        }
        templates.addSubMenu (category, group);
    }

    result.menu.addSectionHeader (result.header);
    result.menu.addSeparator();
    result.menu.addSubMenu ("Apply Timing from Template", templates);
    result.menu.addSeparator();
    result.menu.addItem (resetTimingItemId, "Reset Timing to Grid");
    result.menu.addItem (groupItemId, "Group (G)");
    return result;
}

void GrooveEditor::showContextMenuAt (juce::Point<int> screenPosition)
{
    auto menu = createContextMenu();
    if (! menu.has_value())
        return;

    // A copy of the menu is shown, while the whole result (steps, block id and names) is moved
    // into the callback, so the handler sees the data the menu was built from.
    auto popup = menu->menu;
    // The result arrives later: by then the grid may be gone.
    presentContextMenu (std::move (popup), screenPosition,
                        [safeThis = juce::Component::SafePointer<GrooveEditor> (this), kept = std::move (*menu)] (int itemId)
                        {
                            // The SafePointer yields null once the grid has been deleted, and in
                            // that case the choice is dropped.
                            if (auto* grid = safeThis.getComponent())
                                grid->handleContextMenuResult (kept, itemId);
                        });
}

void GrooveEditor::presentContextMenu (juce::PopupMenu menu, juce::Point<int> screenPosition,
                                       std::function<void (int)> handleResult)
{
    // The 1×1 target area at the screen point anchors the popup at the click.
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 })
                            .withParentComponent (this),
                        std::move (handleResult));
}

void GrooveEditor::handleContextMenuResult (const GrooveEditorContextMenu& menu, int itemId)
{
    CrashGuardScope guard;
    // An itemId of 0 means the menu was dismissed without a choice.
    if (itemId == 0 || processor == nullptr)
        return;

    // Both menu kinds use resetTimingItemId, so it is handled before the kind is checked.
    if (itemId == resetTimingItemId)
    {
        resetTimingOf (menu.steps);
        return;
    }

    // Of the block menu's items, only ungroup is left at this point; any other id is ignored.
    if (menu.kind == GrooveEditorContextMenu::Kind::block)
    {
        if (itemId == ungroupItemId)
            ungroup (menu.blockId);
        return;
    }

    if (itemId == groupItemId)
    {
        // Grouping is left to the host, which works from the current selection rather than from
        // menu.steps.
        if (host != nullptr)
            host->createGroupedBlockFromSelection();
        return;
    }

    const int templateIndex = itemId - firstTemplateItemId;
    // Ids below firstTemplateItemId or past the last name are ignored. For example, with 5 names,
    // firstTemplateItemId + 5 does nothing.
    if (templateIndex >= 0 && templateIndex < menu.templateNames.size())
        applyTemplateTimingToSelection (menu.templateNames[templateIndex]);
}

void GrooveEditor::resetTimingOf (const std::vector<int>& steps)
{
    // processor is dereferenced without a check, so callers must make sure it is non-null;
    // handleContextMenuResult does so.
    auto* liveEditor = processor->getLiveGrooveEditor();
    if (liveEditor == nullptr)
        return;

    std::vector<LiveGrooveEditor::StepEdit> edits;
    for (const int step : steps)
        edits.push_back ({ step, currentVelocity (step), 0.0f });
    // All the steps go in one editStepsWithUndo call and are then committed, so the whole reset is
    // a single undo entry.
    liveEditor->editStepsWithUndo (edits);
    liveEditor->commitEdit();
    // The display cache is marked stale so that the next paint rebuilds it from the new timings.
    displayCacheDirty = true;
    repaint();
}

void GrooveEditor::ungroup (int blockId)
{
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return;

    processor->getLiveGrooveEditor()->ungroupBlock (blockId);
    // The block panels are cleared, so they stop showing the block that no longer exists.
    clearBlockPanels();
    displayCacheDirty = true;
    repaint();
}

//==============================================================================
void GrooveEditor::applyTemplateTimingToSelection (const juce::String& templateName)
{
    CrashGuardScope guard;
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return;

    // The source's first bar of timings, read at once under the library's lock and then its own.
    std::vector<float> sourceTimings;
    {
        auto& library = processor->getTemplateLibrary();
        // The library's lock is held while the template is looked up and read, and the template's
        // own lock is taken inside it, always in that order.
        const juce::ScopedLock libraryLock (library.getLock());
        const auto* source = library.findTemplate (templateName);
        if (source == nullptr)
            return;

        const juce::ScopedLock grooveLock (source->getLock());
        // Each timing is copied into a local vector, so both locks are released before the live
        // editor is touched.
        for (int step = 0; step < source->numSteps; ++step)
            sourceTimings.push_back (source->getStepTiming (step));
    }
    // A template with no steps returns here; otherwise the modulo below would divide by zero.
    if (sourceTimings.empty())
        return;

    std::vector<int> steps (selectedSteps.begin(), selectedSteps.end());
    if (steps.empty())
    {
        for (const int step : lassoSelection)
            steps.push_back (step);
        // Lasso steps are sorted, so the pattern is laid left to right just as it is for
        // selectedSteps, which are already in order.
        std::sort (steps.begin(), steps.end());
    }
    if (steps.empty())
        return;

    // Laid over the selection in order, repeating every bar of the source,
    // whatever the selected steps' own places.
    std::vector<LiveGrooveEditor::StepEdit> edits;
    // The nth selected step takes the source's timing at n modulo its length. For example, with 4
    // source timings a, b, c and d and selected steps 2, 3, 9, 10 and 11, step 2 gets a, step 3
    // gets b, step 9 gets c, step 10 gets d and step 11 gets a again.
    for (size_t i = 0; i < steps.size(); ++i)
        edits.push_back ({ steps[i], currentVelocity (steps[i]), sourceTimings[i % sourceTimings.size()] });
    auto* liveEditor = processor->getLiveGrooveEditor();
    // All the edits form one undo entry; each step keeps its velocity.
    liveEditor->editStepsWithUndo (edits);
    liveEditor->commitEdit();
    displayCacheDirty = true;
    repaint();
}

void GrooveEditor::nudgeSelectedSteps (int samples)
{
    CrashGuardScope guard;
    if (processor == nullptr || selectedSteps.empty() || processor->getLiveGrooveEditor() == nullptr)
        return;

    // Only selectedSteps are nudged, not the lasso. The sign and the size are passed apart: -32
    // passes true and 32.
    processor->nudgeSteps ({ selectedSteps.begin(), selectedSteps.end() }, samples < 0, std::abs (samples));
}

//==============================================================================
bool GrooveEditor::keyPressed (const juce::KeyPress& key)
{
    CrashGuardScope guard;
    // Returning false while locked lets the key go on to other listeners.
    if (locked)
        return false;

    const auto character = key.getTextCharacter();
    if (character == 'g' || character == 'G')
    {
        DeferredTrace trace;
        // An id of -1 stands for no panel, and the code counts only ids of 1 or more as an active
        // block.
        const int activeBlockId = groupedBlockPanel != nullptr ? groupedBlockPanel->getActiveBlockId() : -1;
        trace.print ("\n=== GROUPED BLOCK DEBUG: 'g' key pressed ===\n");
        trace.print ("  - groupedBlockPanel exists: %s\n", lowercaseTrueFalse (groupedBlockPanel != nullptr));
        if (groupedBlockPanel != nullptr)
        {
            trace.print ("  - hasActiveBlock: %s\n", lowercaseTrueFalse (activeBlockId >= 1));
            if (activeBlockId >= 1)
                trace.print ("  - activeBlockId: %d\n", activeBlockId);
        }
        trace.print ("  - selectedSteps.size: %zu\n", selectedSteps.size());
        trace.print ("  - lassoSelection.getNumSelected: %d\n", lassoSelection.getNumSelected());
        // The gathered lines are written out together, once.
        trace.write();

        // An active block takes precedence, so with a block active, 'g' ungroups it; otherwise 'g'
        // groups the selection.
        if (activeBlockId >= 1)
        {
            printTrace ("GrooveEditor: PATH 1 - Ungrouping block %d via 'g' key\n", activeBlockId);
            // If there is no live editor, control falls through to the closing trace and the key
            // is reported as unhandled.
            if (processor != nullptr && processor->getLiveGrooveEditor() != nullptr)
            {
                processor->getLiveGrooveEditor()->ungroupBlock (activeBlockId);
                printTrace ("GrooveEditor: Clearing active block state after ungroup\n");
                clearBlockPanels();
                return true;
            }
        }
        else if (selectedSteps.size() > 1 || lassoSelection.getNumSelected() > 1)
        {
            printTrace ("GrooveEditor: PATH 2 - Creating new grouped block from selection\n");
            if (host != nullptr)
            {
                host->createGroupedBlockFromSelection();
                return true;
            }
        }
        else
        {
            printTrace ("GrooveEditor: PATH 3 - Need at least 2 steps selected to create a grouped block, or select "
                        "a grouped block to ungroup\n");
        }

        printTrace ("=== END GROUPED BLOCK DEBUG ===\n\n");
        // Every path that does nothing ends here, returning false so the key is not consumed.
        return false;
    }

    // The arrow keys are taken so that they do not move the focus; they change nothing.
    if (key.isKeyCode (juce::KeyPress::leftKey) || key.isKeyCode (juce::KeyPress::rightKey))
        return true;

    return false;
}

//==============================================================================
GroupedBlock GrooveEditor::findBlockOrNeutral (int blockId) const
{
    // This searches a copy of the blocks and returns the first one with a matching id.
    for (const auto& block : copyGroupedBlocks())
        if (block.id == blockId)
            return block;

    // If the id is not found, a one-step block at step 0 is returned, with one subdivision and
    // zero tension and rotation, so the handlers below still pass complete values.
    GroupedBlock neutral;
    neutral.startStep = neutral.endStep = 0;
    neutral.subdivisions = 1;
    neutral.tension = 0.0f;
    neutral.rotation = 0.0f;
    return neutral;
}

void GrooveEditor::blockDivisionsChanged (int blockId, int divisions)
{
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr || groupedBlockPanel == nullptr)
        return;

    const auto block = findBlockOrNeutral (blockId);
    // The bounds are inclusive: a block spanning steps 4–7 gives 4.
    const int stepCount = block.endStep - block.startStep + 1;
    const double bpm = processor->getCurrentBPM();
    // The panel is given the length and tempo before getMaxDivisions is read, since the limit is
    // asked for in that context.
    groupedBlockPanel->setTimingContext (stepCount, bpm);

    const int allowed = std::min (groupedBlockPanel->getMaxDivisions(), divisions);
    if (allowed < divisions)
    {
        // The note length printed is stepCount × 0.25 beat × 60000 / bpm / divisions. For example,
        // 4 steps at 120 bpm span 500 ms, which gives about 7.81 ms per note at 64 divisions.
        printTrace ("\xe2\x9a\xa0 SAFETY: Clamped %d divisions to %d (would have been %.2fms/note, min is %.1fms)\n",
                    divisions, allowed, stepCount * 0.25 * 60000.0 / bpm / divisions, shortestBlockNoteMs);
        // The control is set back to the clamped value, so the panel shows what is applied.
        groupedBlockPanel->setDivisions (allowed);
    }

    // Tension and rotation are taken from the stored block, so only the division count changes.
    processor->updateGroupedBlock (blockId, allowed, block.tension, block.rotation);
}

void GrooveEditor::blockTensionChanged (int blockId, float tension)
{
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return;

    const auto block = findBlockOrNeutral (blockId);
    // The block's stored subdivisions and rotation are passed back unchanged, so only tension
    // changes.
    processor->updateGroupedBlock (blockId, block.subdivisions, tension, block.rotation);
}

void GrooveEditor::blockRotationChanged (int blockId, float rotation)
{
    if (processor == nullptr || processor->getLiveGrooveEditor() == nullptr)
        return;

    const auto block = findBlockOrNeutral (blockId);
    // The block's stored subdivisions and tension are passed back unchanged, so only rotation
    // changes.
    processor->updateGroupedBlock (blockId, block.subdivisions, block.tension, rotation);
}
