#pragma once

#include <JuceHeader.h>

#include "model/GroupedBlock.h"
#include "widgets/GrooveEditorGeometry.h"
#include "widgets/GrooveEditorHost.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class TactwrightAudioProcessor;
class GrooveTemplate;
class DragTooltipComponent;
class GroupedBlockControlPanel;

/** A context menu of the step grid as it was built, with what its result
    handler needs: the selection it acts on, kept from the moment it opened. */
struct GrooveEditorContextMenu
{
    enum class Kind
    {
        block,     // the selection lies in one grouped block: reset its timing, ungroup
        selection  // anything else: apply a template's timing, reset, group
    };

    Kind kind = Kind::selection;
    juce::String header;
    juce::PopupMenu menu;
    std::vector<int> steps;          // the command selection, ascending
    int blockId = -1;                // the block of a block menu
    juce::StringArray templateNames; // a selection menu's "Apply Timing from Template" items, in id order (by category)
};

/** The step grid: the groove's steps as vertical bars (height from velocity,
    shift from timing), its grouped blocks, the selection and the play
    position, with a timing-division selector in its top right corner, a lock
    and four nudge buttons.

    It keeps no copy of the groove: it draws and hit-tests a display cache
    rebuilt from the groove the engine has published, and changes the groove
    only through the processor and its live editor. A drag computes pending
    values only (shown in the drag tooltip) and applies them as one undoable
    gesture on mouse-up. Its holder implements GrooveEditorHost and owns the
    microtiming panel; the grid owns its grouped-block control panel, which is
    never given a size: the grid keeps the active block's state in it.

    Message thread only. */
class GrooveEditor : public juce::Component,
                     public juce::ScrollBar::Listener
{
public:
    /** Context menu item ids; the i-th template of "Apply Timing from Template" is firstTemplateItemId + i. */
    static constexpr int resetTimingItemId = 100;
    static constexpr int groupItemId = 101;
    static constexpr int ungroupItemId = 102;
    static constexpr int firstTemplateItemId = 1000;

    /** The processor may be null: the grid then shows and edits nothing. */
    explicit GrooveEditor (TactwrightAudioProcessor* processor);
    ~GrooveEditor() override;

    /** The panel that holds the grid; null for none. */
    void setHost (GrooveEditorHost* newHost) noexcept { host = newHost; }

    //==============================================================================
    // The groove

    /** Re-reads the published groove into the display cache and repaints. */
    void refreshFromLiveEditor();
    /** Rebuilds the display cache from the published groove (paint does it too). */
    void refreshDisplayCache();
    /** Notes that the picture must be recomputed; the next paint does it. A
        paint also rebuilds the cache on its own when the groove was published
        again or the selection or the active block changed since the last
        rebuild, and follows the play position in the ruler; otherwise it only
        copies the picture it kept. */
    void markDisplayCacheDirty() noexcept { displayCacheDirty = true; }
    bool isDisplayCacheDirty() const noexcept { return displayCacheDirty; }
    bool isDisplayCacheValid() const noexcept { return displayCacheValid; }
    /** The active step count changed: redraws. */
    void onActiveStepsChanged();

    /** The published groove's steps (logged), or 64 without a usable groove. */
    int getTotalSteps() const;
    /** The same, without the log. */
    int getGridStepCount() const;
    /** The steps that can be edited: the active count within the grid, at least 1. */
    int getActiveSteps() const;

    //==============================================================================
    // Playback

    /** Moves the play position (host position in sixteenth notes) and repaints
        when the step under it changes; while stopped, on every call that finds
        the picture out of date (something it shows changed since it was drawn). */
    void setPlaybackPosition (double positionInSixteenths, bool playing);
    /** setPlaybackPosition with the host position and play state the audio thread last published. */
    void followHostTransport();
    bool isPlaybackRunning() const noexcept { return isPlaying; }
    int getCurrentPlayStep() const noexcept { return currentPlayStep; }

    //==============================================================================
    // Selection and editing state

    const std::set<int>& getSelectedSteps() const noexcept { return selectedSteps; }
    const juce::SelectedItemSet<int>& getLassoSelection() const noexcept { return lassoSelection; }
    /** Empties both selections and tells the host. */
    void clearSelection();

    /** A velocity and timing drag of steps or of a block's bar is under way. */
    bool isDraggingSteps() const noexcept { return isDragging; }
    /** Step → (velocity, timing) the drag under way would apply on mouse-up:
        the dragged steps that lie in no dragged block. */
    const std::map<int, std::pair<float, float>>& getPendingEdits() const noexcept { return pendingEdits; }
    /** Block id → the velocity the drag under way would give the block on
        mouse-up: each block a dragged step lies in moves its own velocity by
        the drag, its steps follow from its subdivisions. */
    const std::map<int, float>& getPendingBlockVelocities() const noexcept { return pendingBlockVelocities; }
    /** Locked, the grid ignores left-button editing, drags, double-clicks and its keys. */
    bool isLocked() const noexcept { return locked; }
    int getHoveredStep() const noexcept { return hoveredStep; }

    /** The step whose cached hit rectangle holds the point (active, ungrouped steps only), or −1. */
    int getStepAtPosition (juce::Point<int> position);
    /** The id of the first grouped block whose bar holds the point, or −1. */
    int getGroupedBlockIdAtPosition (juce::Point<int> position) const;
    /** The rectangle the lasso tests a step with; empty outside the grid. */
    juce::Rectangle<float> getStepBounds (int step) const;

    /** Shows the drag tooltip for a step, or for the grouped block it lies in. */
    void showTooltipForStep (int step);
    void hideDragTooltip();

    //==============================================================================
    // Grouped blocks

    /** The grid's grouped-block control panel: which block is active and its knobs' state. */
    GroupedBlockControlPanel* getGroupedBlockPanel() const noexcept { return groupedBlockPanel.get(); }
    /** Makes the block the active one of the control panel (a block just created, say). */
    void showActiveBlock (const GroupedBlock& block);
    /** Drops the active block from the control panel and empties the host's microtiming panel. */
    void clearActiveBlock();

    //==============================================================================
    // Commands

    /** Moves every selected step's timing by the samples (negative: earlier),
        counted in sixteenth notes at the current tempo, within ±0.49 of a step. */
    void nudgeSelectedSteps (int samples);
    /** Lays the named library groove's first bar of timings over the selection, in order. */
    void applyTemplateTimingToSelection (const juce::String& templateName);

    /** The menu for the current selection; none without a selection or a processor. */
    std::optional<GrooveEditorContextMenu> createContextMenu();
    /** Runs a chosen item of a menu built by createContextMenu (0: dismissed). */
    void handleContextMenuResult (const GrooveEditorContextMenu& menu, int itemId);

    //==============================================================================
    // Timing division

    /** The division the selector and its label show. */
    int getCurrentTimingDivision() const noexcept { return currentTimingDivision; }
    /** Selects "1/16 Notes" and lets the selector's change handler run
        (asynchronously, and only when another item was selected). */
    void resetTimingParadigmToSixteenths();
    /** Shows the live groove's division in the selector and its label, without
        asking for it again: a load, an undo or a restored project may have
        put the groove on another grid. */
    void followTimingDivision();

    //==============================================================================
    // What the picture is made of

    const GrooveEditorLayout& getLayout() const noexcept { return layout; }
    std::vector<StepDisplayInfo> getDisplayCache() const;
    std::vector<GroupedBlockDisplayInfo> getBlockDisplay() const;
    RulerDisplay getRulerDisplay() const;

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    /** The grid has no scroll bar of its own: the view always starts at step 0. */
    void scrollBarMoved (juce::ScrollBar*, double) override;

protected:
    /** Shows the menu asynchronously at the screen position; handleResult
        receives the chosen item id (0 when dismissed) and does nothing once
        the grid is gone. Tests replace it to choose an item themselves. */
    virtual void presentContextMenu (juce::PopupMenu menu, juce::Point<int> screenPosition,
                                     std::function<void (int)> handleResult);

private:
    /** The lasso's source of items: the active steps under the rubber band. */
    class StepLassoSelector : public juce::LassoSource<int>
    {
    public:
        explicit StepLassoSelector (GrooveEditor& grid) : owner (grid) {}
        void findLassoItemsInArea (juce::Array<int>& itemsFound, const juce::Rectangle<int>& area) override;
        juce::SelectedItemSet<int>& getLassoSelection() override;

    private:
        GrooveEditor& owner;
    };

    /** The published groove when it can be shown (steps per bar 1..128), else null. */
    GrooveTemplate* getUsableGroove() const;
    /** The live editor's active count, or the processor's stored one without a live editor. */
    int readActiveCount() const;
    std::vector<GroupedBlock> copyGroupedBlocks() const;
    float currentVelocity (int step) const;
    float currentTiming (int step) const;
    void updateViewParameters();

    // Timing division selector
    void createTimingControls();
    void handleTimingParadigmChange();
    void updateTimingDisplay();

    // Mouse
    void mouseDownOnBlock (const juce::MouseEvent&, int blockId, int activeSteps);
    void startLasso (const juce::MouseEvent&, int clickedStep);
    void armDrag (const juce::MouseEvent&, const std::vector<int>& steps, bool logSteps);
    /** The dragged block a step lies in, or null. */
    const GroupedBlock* findDraggedBlock (int step) const;
    void applyPendingEdits();
    void endDrag();

    // Commands
    void showContextMenuAt (juce::Point<int> screenPosition);
    void resetTimingOf (const std::vector<int>& steps);
    void ungroup (int blockId);
    /** The block's shape for a control-panel handler; neutral values when it is gone. */
    GroupedBlock findBlockOrNeutral (int blockId) const;
    void blockDivisionsChanged (int blockId, int divisions);
    void blockTensionChanged (int blockId, float tension);
    void blockRotationChanged (int blockId, float rotation);
    /** Clears the control panel's active block and the host's microtiming panel. */
    void clearBlockPanels();

    // Drawing
    /** Whether the display cache no longer shows what a rebuild would; the
        ruler's play position aside, which refreshRuler() follows alone. */
    bool displayCacheIsStale() const;
    bool rulerIsStale() const noexcept;
    void refreshRuler();
    juce::uint64 readPublicationCount() const;
    int readActiveBlockId() const;
    /** Draws the whole picture, at the given size in physical pixels. */
    void drawPicture (int width, int height);
    struct PictureState;
    PictureState currentPictureState (float physicalScale) const;
    /** Whether a paint now would draw another picture than the one kept. */
    bool pictureIsOutOfDate() const;
    void drawBackground (juce::Graphics&) const;
    void drawBarBands (juce::Graphics&) const;
    void drawRuler (juce::Graphics&) const;
    void drawLockIcon (juce::Graphics&) const;
    void drawNudgeButtons (juce::Graphics&) const;
    void drawSteps (juce::Graphics&) const;
    void drawSelection (juce::Graphics&) const;
    void drawGroupedBlocks (juce::Graphics&) const;

    //==============================================================================
    juce::SelectedItemSet<int> lassoSelection;
    std::unique_ptr<juce::ComboBox> timingParadigmSelector;
    std::unique_ptr<juce::Label> timingInfoLabel;
    int currentTimingDivision = 3;

    TactwrightAudioProcessor* processor = nullptr;
    GrooveEditorHost* host = nullptr;

    // The drag of step values and of blocks' bars
    bool isDragging = false;
    juce::Point<int> dragStartPosition, lastDragPosition;
    std::map<int, float> dragStartVelocities, dragStartTimings;
    std::map<int, std::pair<float, float>> pendingEdits;
    std::map<int, GroupedBlock> draggedBlocks; // by id, as they were at mouse-down
    std::map<int, float> pendingBlockVelocities;
    int dragMode = 0; // 0 normal, 1 fine (Alt), 2 extra fine (Alt and Shift)

    // The display cache: what paint draws and the hit test finds
    mutable std::mutex displayCacheMutex;
    std::vector<StepDisplayInfo> displayCache;
    std::vector<GroupedBlockDisplayInfo> blockDisplay;
    RulerDisplay ruler;
    bool displayUsable = false;
    bool displayCacheDirty = true;
    bool displayCacheValid = false;
    // Reused between rebuilds: the published steps, copied under the groove's lock.
    std::vector<float> publishedVelocities, publishedTimings;
    // The background and bar bands, drawn again when the size or the step count changes.
    juce::Image backgroundImage;
    std::tuple<int, int, int, int> backgroundKey;
    // What the display cache was last built from, beside displayCacheDirty.
    juce::uint64 cachedPublication = 0;
    std::set<int> cachedSelection;
    int cachedActiveBlockId = -1;
    bool cachedPlaying = false;
    int cachedPlayStep = -1;
    int rulerStepCount = 64;
    // The picture but for the ruler, kept while the display cache and the hover
    // state stay as they were: such a paint only copies it and draws the ruler
    // (whose play position moves on while the transport plays).
    struct PictureState
    {
        int width = 0, height = 0; // physical pixels
        bool locked = false, lockHovered = false;
        int hoveredNudgeButton = -1;
        bool operator== (const PictureState& o) const noexcept
        {
            return std::tie (width, height, locked, lockHovered, hoveredNudgeButton)
                   == std::tie (o.width, o.height, o.locked, o.lockHovered, o.hoveredNudgeButton);
        }
    };
    juce::Image picture;
    PictureState pictured;
    bool pictureStale = true;

    std::unique_ptr<StepLassoSelector> lassoSource;
    std::unique_ptr<juce::LassoComponent<int>> lassoComponent;

    GrooveEditorLayout layout;
    // The grid's own bar length and bar count, for the bar bands and the ruler.
    const int stepsPerBar = 16;
    const int numBars = 4;
    int viewStartStep = 0;
    int viewStepCount = 64;

    std::set<int> selectedSteps;
    int hoveredStep = -1;
    std::optional<juce::Point<int>> lastMousePosition; // for hover painting; none once the mouse left
    bool isPlaying = false;
    int currentPlayStep = -1;

    std::unique_ptr<DragTooltipComponent> dragTooltip;
    std::unique_ptr<GroupedBlockControlPanel> groupedBlockPanel;

    bool locked = false;
    bool lassoActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrooveEditor)
};
