/*
 * Tests the plugin editor window around its fixed 1200 x 700 panel. It covers how the window
 * scales the panel to its own size and to the stored scale, and how size limits and corner drags
 * snap to the 100, 75 and 50 percent steps. It also covers how undo and redo keys reach the
 * processor from any focused child, and how the panel's request callbacks reach the processor and
 * are emptied on close. Last, it covers how template and drag state pass between processor, window
 * and panel. EditorTest supplies the editor, processor and panel accessors, and traceOf captures
 * trace lines that the tests count.
 */
#include "editor/EditorFixture.h"

#include <cmath>
#include <limits>

using namespace swingloom::test;

namespace
{
    // commandModifier is Ctrl off the Mac. These are the undo key, the two redo keys and a
    // Command+Alt+Z that must do neither.
    const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress ctrlShiftZ ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress ctrlY ('y', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress ctrlAltZ ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::altModifier, 0);

    /** Undos the trace shows, whether the panel's request or the window itself performed them. */
    int undosIn (const juce::String& trace)
    {
        // An undo counts from either path, so a key handled by both the panel's request and the
        // window would count 2.
        return countOccurrences (trace, "=== CALLBACK: Undo requested ===") + countOccurrences (trace, "Command+Z detected - performing undo");
    }

    int redosIn (const juce::String& trace)
    {
        // The shorter second text matches the window's redo line for either redo key.
        return countOccurrences (trace, "=== CALLBACK: Redo requested ===") + countOccurrences (trace, "detected - performing redo");
    }

    // mat00 is the transform's horizontal scale factor, 1 when the panel is untransformed.
    float panelScaleOf (const GrooveUI& panel) { return panel.getTransform().mat00; }

    // Text of the first ticked item, or empty if no item is ticked.
    juce::String tickedItemOf (const juce::PopupMenu& menu)
    {
        for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
            if (item.getItem().isTicked)
                return item.getItem().text;
        return {};
    }
}

//==============================================================================
TEST_F (EditorTest, TheWindowDrawsTheWholePanelAtTheLargestScaleThatFitsAndNeverLaysItOutAgain)
{
    struct Case
    {
        int width, height;
        float scale;
    };
    // The scale is the largest of 1, 0.75 and 0.5 whose size fits both sides. At 1199 x 699 the
    // full 1200 x 700 fails and 900 x 525 fits, giving 0.75. At 1200 x 500 the 525 height fails,
    // giving 0.5.
    const Case cases[] = {
        { 1200, 700, 1.0f },
        { 900, 525, 0.75f },
        { 600, 350, 0.5f },
        // Between 100 and 75 %, as a host that resizes its own frame gives them.
        { 1199, 699, 0.75f },
        { 1100, 642, 0.75f },
        { 1099, 641, 0.75f }, // what a host asking for 1100 x 641 gets at the panel's aspect
        { 1000, 583, 0.75f },
        { 1200, 699, 0.75f }, // full width, a pixel short
        { 1200, 600, 0.75f },
        // Between 75 and 50 %.
        { 899, 524, 0.5f },
        { 900, 524, 0.5f },
        { 899, 525, 0.5f },
        { 800, 467, 0.5f },
        { 740, 432, 0.5f },
        { 1200, 500, 0.5f },
        // Below the limits, where a host is not meant to go: the smallest panel, cut off.
        { 599, 349, 0.5f },
        { 300, 175, 0.5f },
        // Above them: the full panel, the window's background beside it.
        { 1300, 800, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setSize (c.width, c.height);
        // The panel always keeps its 1200 x 700 layout bounds, and only its transform follows the
        // window.
        EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
        EXPECT_FLOAT_EQ (panelScaleOf (panel()), c.scale);
        // Only at full scale is the transform left as identity.
        EXPECT_EQ (panel().getTransform().isIdentity(), c.scale == 1.0f);
        // Drawn from the window's top left at the scale's size...
        EXPECT_EQ (panel().getBoundsInParent(), getEditorSizeForScale (c.scale));
        // ...and whole, wherever the size limits allow the window to be.
        if (c.width >= editorMinimumWidth && c.height >= editorMinimumHeight)
            EXPECT_TRUE (editor->getLocalBounds().contains (panel().getBoundsInParent()));
    }
}

TEST_F (EditorTest, TheSizeLimitsKeepThePanelsAspectFromHalfToFullSize)
{
    const auto& limits = editor->getSizeLimits();
    EXPECT_EQ (limits.getMinimumWidth(), 600);
    EXPECT_EQ (limits.getMinimumHeight(), 350);
    EXPECT_EQ (limits.getMaximumWidth(), 1200);
    EXPECT_EQ (limits.getMaximumHeight(), 700);
    EXPECT_DOUBLE_EQ (limits.getFixedAspectRatio(), 1200.0 / 700.0);
    EXPECT_TRUE (editor->isResizable());

    // A 2000 x 300 request, far off the aspect, still comes back at exactly 1200:700 within the
    // limits.
    editor->setBoundsConstrained ({ 0, 0, 2000, 300 });
    EXPECT_EQ (editor->getWidth() * 700, editor->getHeight() * 1200);
    EXPECT_GE (editor->getWidth(), 600);
    EXPECT_LE (editor->getWidth(), 1200);
}

TEST_F (EditorTest, TheScaleChoiceIsStoredSnappedAndTheWindowTakesTheStoredScale)
{
    struct Case
    {
        float requested, stored;
        int width, height;
        const char* buttonText;
    };
    // Requests snap to a step: 0.7 goes to 0.75, 0.6 to 0.5, and NaN to 1.0. The window then takes
    // the stored scale's size.
    const Case cases[] = {
        { 0.75f, 0.75f, 900, 525, "75%" },
        { 0.7f, 0.75f, 900, 525, "75%" },
        { 0.6f, 0.5f, 600, 350, "50%" },
        { 1.0f, 1.0f, 1200, 700, "100%" },
        { std::numeric_limits<float>::quiet_NaN(), 1.0f, 1200, 700, "100%" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        panel().onPluginScaleChangeRequested (c.requested);
        EXPECT_EQ (processor.pluginScale, c.stored);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_FLOAT_EQ (panelScaleOf (panel()), c.stored);
        EXPECT_EQ (panel().getScaleButton()->getButtonText(), c.buttonText);
    }
}

TEST_F (EditorTest, AResizeStoresAndNamesTheScaleTheWindowDraws)
{
    struct Case
    {
        int width, height;
        float stored;
        const char* buttonText;
    };
    // A host's size is kept as given even between steps. Only the stored and drawn scale snaps, to
    // the largest that fits, so 1000 x 583 stores 0.75.
    const Case cases[] = {
        { 900, 525, 0.75f, "75%" },
        { 600, 350, 0.5f, "50%" },
        { 1200, 700, 1.0f, "100%" },
        { 1000, 583, 0.75f, "75%" }, // between the scales: the largest that fits
        { 740, 432, 0.5f, "50%" },
        { 1100, 642, 0.75f, "75%" },
        { 1199, 699, 0.75f, "75%" },
        { 899, 524, 0.5f, "50%" },
        { 599, 349, 0.5f, "50%" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setSize (c.width, c.height); // as the host resizes it
        EXPECT_EQ (processor.pluginScale, c.stored);
        EXPECT_FLOAT_EQ (panelScaleOf (panel()), c.stored); // what is drawn is what is stored
        EXPECT_EQ (panel().getScaleButton()->getButtonText(), c.buttonText);
        EXPECT_EQ (editor->getWidth(), c.width); // the window keeps the size it was given
        // The scale menu ticks the same choice the button names.
        EXPECT_EQ (tickedItemOf (panel().createScaleMenu()), c.buttonText);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        // The saved state carries the same scale, so a host that reloads it gets what is drawn.
        EXPECT_EQ ((float) (double) stateTree (saved)["pluginScale"], c.stored); // what the host saves
    }

    // The next opening comes back at the scale the window was left at.
    editor->setSize (900, 525);
    closeEditor();
    openEditor();
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 525);
    EXPECT_EQ (panel().getScaleButton()->getButtonText(), "75%");
}

TEST_F (EditorTest, ADragOfTheWindowsCornerMovesInStepsOfTheScales)
{
    // The bounds a drag from 1200 x 700 asks for, and the edges it drags: the
    // others stay where they were.
    struct Case
    {
        juce::Rectangle<int> asked;
        bool top, left;
        juce::Rectangle<int> given;
        const char* buttonText;
    };
    // Asked sizes snap to the nearer step, so 1000 goes to 900 and 1100 goes to 1200, each 100
    // away against 200. Sizes past 1200 or under 600 clamp to the limits.
    const Case cases[] = {
        { { 100, 100, 1000, 583 }, false, false, { 100, 100, 900, 525 }, "75%" },
        { { 100, 100, 1100, 642 }, false, false, { 100, 100, 1200, 700 }, "100%" },
        { { 100, 100, 700, 408 }, false, false, { 100, 100, 600, 350 }, "50%" },
        { { 200, 117, 1000, 583 }, true, true, { 300, 175, 900, 525 }, "75%" }, // from the top left
        { { 100, 100, 2000, 1000 }, false, false, { 100, 100, 1200, 700 }, "100%" },
        { { 100, 100, 1199, 699 }, false, false, { 100, 100, 1200, 700 }, "100%" },
        { { 100, 100, 800, 467 }, false, false, { 100, 100, 900, 525 }, "75%" },
        { { 100, 100, 500, 292 }, false, false, { 100, 100, 600, 350 }, "50%" }, // below the limits
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked.toString());
        // Each case starts from full size at the origin, so one case's drag does not carry into
        // the next.
        editor->setBounds (0, 0, 1200, 700);
        // The flags say which edges move, and the bottom and right edges move whenever the top and
        // left do not. In the top-left case, the asked rectangle's right edge at 1200 and bottom
        // at 700 stay put, so 900 x 525 lands at 300, 175.
        editor->getConstrainer()->setBoundsForComponent (editor.get(), c.asked, c.top, c.left, ! c.top, ! c.left);
        EXPECT_EQ (editor->getBounds(), c.given);
        // The scale follows the snapped width, for example 900 / 1200 = 0.75.
        EXPECT_FLOAT_EQ (panelScaleOf (panel()), (float) c.given.getWidth() / 1200.0f);
        EXPECT_EQ (panel().getBoundsInParent(), editor->getLocalBounds()); // the panel fills the step
        EXPECT_EQ (panel().getScaleButton()->getButtonText(), c.buttonText);
    }
}

TEST_F (EditorTest, AWindowOpensAtTheStoredScale)
{
    closeEditor();
    processor.pluginScale = 0.5f;
    openEditor();

    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 350);
    EXPECT_FLOAT_EQ (panelScaleOf (panel()), 0.5f);
    EXPECT_EQ (panel().getScaleButton()->getButtonText(), "50%");
}

//==============================================================================
TEST_F (EditorTest, EachUndoKeyPressUndoesOnceWhicheverChildHasTheFocus)
{
    // Every child that can hold the focus, plus the window itself, must route the keys the same
    // way.
    juce::Array<juce::Component*> focusable { editor.get(), &panel(), &grid(), &slider(), &knob ("SwingKnob"),
                                              panel().getSaveButton(), panel().getScaleButton(),
                                              findChild (panel(), "GrooveTemplateSelector"),
                                              findChild (panel(), "MIDI_Export"), findChild (panel(), "FileDropZone"),
                                              &microtiming(), findChild (microtiming(), "DivisionsSlider") };

    for (auto* component : focusable)
    {
        ASSERT_NE (component, nullptr);
        // A component with no name is labelled as the window in the failure trace.
        SCOPED_TRACE (component->getName().isNotEmpty() ? component->getName() : juce::String ("the window"));

        bool used = false;
        auto trace = traceOf ([&] { used = deliverKey (*component, ctrlZ); });
        EXPECT_TRUE (used);
        // The key must give exactly one undo, handled once rather than by both the child and the
        // window.
        EXPECT_EQ (undosIn (trace), 1);

        for (const auto& redo : { ctrlShiftZ, ctrlY })
        {
            trace = traceOf ([&] { used = deliverKey (*component, redo); });
            EXPECT_TRUE (used);
            EXPECT_EQ (redosIn (trace), 1);
        }

        // Command+Alt+Z and a plain z must pass through unused, with no undo or redo traced.
        for (const auto& other : { ctrlAltZ, textKey ('z') })
        {
            trace = traceOf ([&] { used = deliverKey (*component, other); });
            EXPECT_FALSE (used) << other.getTextDescription();
            EXPECT_EQ (undosIn (trace) + redosIn (trace), 0);
        }
    }
}

TEST_F (EditorTest, WithoutThePanelsUndoRequestTheWindowUndoesItself)
{
    // The edit comes first, so the undo has something to undo and canRedo can turn true.
    processor.editStep (3, 0.2f, 0.0f);
    // With the panel's callback gone, Command+Z falls to the window's own undo path.
    panel().onUndoRequested = nullptr;

    bool used = false;
    const auto trace = traceOf ([&] { used = deliverKey (grid(), ctrlZ); });
    EXPECT_TRUE (used);
    EXPECT_EQ (countOccurrences (trace, "Command+Z detected - performing undo"), 1);
    EXPECT_EQ (undosIn (trace), 1);
    EXPECT_TRUE (processor.canRedo());
}

//==============================================================================
TEST_F (EditorTest, TheRequestCallbacksReachTheProcessorInItsUnits)
{
    panel().onSwingChangeRequested (0.5f);
    EXPECT_FLOAT_EQ (processor.getSwingAmount(), 0.5f);
    // The panel gives velocity depth in percent, so 150 becomes 1.5 in the processor. Swing and
    // magnetism pass through unchanged.
    panel().onVelocityDepthChangeRequested (150.0f);
    EXPECT_FLOAT_EQ (processor.getVelocityDepth(), 1.5f);
    panel().onBeatMagnetismChangeRequested (-0.3f);
    EXPECT_FLOAT_EQ (processor.getBeatMagnetism(), -0.3f);

    EXPECT_TRUE (processor.getTemplate ("Swing60") != nullptr);
    panel().onTemplateChangeRequested ("Swing60");
    EXPECT_EQ (processor.getCurrentTemplateName(), "Swing60");

    // Changing the active steps also marks the grid's display cache dirty.
    const auto trace = traceOf ([&] { panel().onActiveStepsChangeRequested (40); });
    EXPECT_EQ (processor.getActiveSteps(), 40);
    EXPECT_TRUE (trace.contains ("GrooveEditor: Active steps changed - refreshing cache"));
    EXPECT_TRUE (grid().isDisplayCacheDirty());
}

TEST_F (EditorTest, ClosingTheWindowEmptiesThePanelsRequestsBeforeThePanelGoes)
{
    // Each request holds a token that, when the request is emptied, notes
    // whether the window still held its panel then. (The panel empties them
    // itself too, as it goes: too late for the window's handlers.)
    const auto* window = editor.get();
    int emptied = 0, emptiedWhilePanelHeld = 0;
    // Each token's deleter runs when the last copy of its callback goes. It records whether the
    // window still held its panel at that moment.
    const auto token = [&]
    {
        return std::shared_ptr<int> (new int (0), [&, window] (int* p)
        {
            delete p;
            ++emptied;
            if (window->getMainPanel() != nullptr)
                ++emptiedWhilePanelHeld;
        });
    };

    auto& requests = panel();
    requests.onTemplateChangeRequested = [t = token()] (const juce::String&) {};
    requests.onVelocityPatternRequested = [t = token()] (const juce::String&) {};
    requests.onSwingChangeRequested = [t = token()] (float) {};
    requests.onVelocityDepthChangeRequested = [t = token()] (float) {};
    requests.onBeatMagnetismChangeRequested = [t = token()] (float) {};
    requests.onActiveStepsChangeRequested = [t = token()] (int) {};
    requests.onUndoRequested = [t = token()] {};
    requests.onRedoRequested = [t = token()] {};
    requests.onMidiImportRequested = [t = token()] (const juce::File&) { return false; };
    requests.onPluginScaleChangeRequested = [t = token()] (float) {};
    // Nothing may be emptied before the close, or the counts below would mix causes.
    ASSERT_EQ (emptied, 0);

    closeEditor();
    // All ten callbacks were emptied, every one while the panel was still held, and the processor
    // no longer has an active editor.
    EXPECT_EQ (emptied, 10);
    EXPECT_EQ (emptiedWhilePanelHeld, 10);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

//==============================================================================
TEST_F (EditorTest, OnlyATemplateChangedMessageChangesThePanel)
{
    // Four other message types each pass through the panel's handler without reaching its
    // template-changed path.
    for (const int type : { (int) PatternModified, (int) LibraryChanged, (int) MidiImported, (int) TimingParadigmChanged })
    {
        SCOPED_TRACE (type);
        const auto trace = traceOf ([&] { editor->handleMessage (GrooveChangeMessage (type)); });
        EXPECT_TRUE (trace.contains ("GrooveUI: Handling message type " + juce::String (type)));
        EXPECT_FALSE (trace.contains ("GrooveUI: Template changed message received"));
        EXPECT_TRUE (trace.contains (" TactwrightEditor message handled"));
    }
}

TEST_F (EditorTest, LoadingATripletTemplateRangesTheSliderOverItsSteps)
{
    // A template on the 12-step triplet grid, with every step at 0.8.
    storeGroove (processor, "Twelve", Swingloom::EighthTriplets, [] (int) { return 0.8f; });
    ASSERT_EQ (Swingloom::getStepsPerBar (Swingloom::EighthTriplets), 12);

    // Before the load, the slider ranges over the straight template's 1 to 64.
    EXPECT_TRUE (slider().getTooltip().contains ("(1-64)"));
    ASSERT_TRUE (processor.loadTemplate ("Twelve")); // hands TemplateChanged to the window at once
    EXPECT_EQ (slider().getMinimum(), 1.0);
    // 48 is four times the 12 steps per bar, and the tooltip shows the same range. Loading
    // Straight brings back 64.
    EXPECT_EQ (slider().getMaximum(), 48.0);
    EXPECT_EQ ((int) slider().getValue(), processor.getActiveSteps());
    EXPECT_TRUE (slider().getTooltip().contains ("(1-48)")) << slider().getTooltip();

    pumpMessages (50); // the broadcast of TimingParadigmChanged then TemplateChanged arrives as type 0
    // The later broadcast must leave the triplet range in place.
    EXPECT_EQ (slider().getMaximum(), 48.0);

    ASSERT_TRUE (processor.loadTemplate ("Straight"));
    EXPECT_EQ (slider().getMaximum(), 64.0);
}

TEST_F (EditorTest, ATemplateChangeClearsBothBlockPanels)
{
    selectSteps ({ 4, 5 });
    panel().createGroupedBlockFromSelection();
    // The block appears asynchronously, so the test waits for the microtiming panel to hold it
    // before loading.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return microtiming().hasActiveBlock(); }, 2000));

    // The template load must clear the block both in the microtiming panel and in the grid's
    // grouped-block panel.
    ASSERT_TRUE (processor.loadTemplate ("Swing60"));
    EXPECT_FALSE (microtiming().hasActiveBlock());
    // An id of zero or less means the grid's grouped-block panel holds no block.
    EXPECT_LE (grid().getGroupedBlockPanel()->getActiveBlockId(), 0);
    EXPECT_EQ (findChild (panel(), "FileDropZone")->getWidth(), 451);
}

//==============================================================================
TEST_F (EditorTest, TheProcessorSeesWhetherTheGridIsDragging)
{
    // The window is read here only through its StepGridDragState side.
    const StepGridDragState* window = editor.get();
    EXPECT_TRUE (window->hasMainPanel());
    EXPECT_FALSE (window->isDragging());

    // Drags step 8 from the centre of its hit area 40 px upward, and the grid reports dragging
    // before release.
    const auto point = grid().getDisplayCache().at (8).hitBounds.getCentre();
    MouseGesture drag (grid(), point);
    drag.dragTo (point.translated (0.0f, -40.0f));
    EXPECT_TRUE (window->isDragging());

    // An edit made during the drag is not announced: the drag announces itself on release.
    const auto trace = traceOf ([&] { processor.editStep (20, 0.3f, 0.0f); });
    // While dragging, the edit skips its asynchronous refresh.
    EXPECT_TRUE (trace.contains ("Currently dragging - skipping async refresh to prevent flickering"));

    drag.release();
    // Release ends the dragging state read through StepGridDragState.
    EXPECT_FALSE (window->isDragging());
}
