#pragma once

#include "model/GroupedBlock.h"

#include <vector>

/** What the step grid (GrooveEditor) needs of the panel that holds it. The
    grid owns its grouped-block control panel itself; the microtiming panel
    and the turning of a selection into a block belong to the holder, which
    implements this and hands itself to GrooveEditor::setHost right after
    building the grid. Message thread only. */
class GrooveEditorHost
{
public:
    virtual ~GrooveEditorHost() = default;

    /** Groups the grid's selected steps (GrooveEditor::getSelectedSteps) into
        a block when at least two are selected, then clears the grid's
        selection. Called for the menu's "Group (G)" and for the "g" key. */
    virtual void createGroupedBlockFromSelection() = 0;

    /** The grid's selection changed to these steps; it reports only when its
        selection is cleared (with an empty list). */
    virtual void updateSelectionState (const std::vector<int>& selectedSteps) = 0;

    /** Shows the block in the microtiming panel (the user pressed its bar). */
    virtual void showBlockInMicrotimingPanel (const GroupedBlock& block) = 0;

    /** Empties the microtiming panel: its block was deselected, ungrouped or
        is gone with the grid's division. */
    virtual void clearMicrotimingPanel() = 0;
};
