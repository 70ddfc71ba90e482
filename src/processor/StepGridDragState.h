#pragma once

/** What the editor window tells the processor about its step grid. The grid
    applies the edits of a drag through the processor when the mouse is
    released, while its drag is still under way; those edits must not make the
    window redraw the grid under the user's pointer.

    The editor window implements this; the processor finds it through its
    active editor, so it depends on no class of the interface. Message thread
    only. */
class StepGridDragState
{
public:
    virtual ~StepGridDragState() = default;

    /** Whether the window's main panel exists: not while the window is still
        being built or is being torn down. */
    virtual bool hasMainPanel() const = 0;

    /** Whether the step grid is in the middle of a drag of step values; also
        true when the main panel has no step grid to redraw. */
    virtual bool isDragging() const = 0;
};
