#include "editor/TactwrightEditor.h"

#include "editor/HistoryKeys.h"
#include "editor/RuntimeMonitor.h"
#include "editor/SelectorLists.h"
#include "diagnostics/DeferredTrace.h"
#include "processor/GrooveChange.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GrooveEditor.h"
#include "widgets/Theme.h"

#include <chrono>
#include <optional>

float getMainPanelScale (int windowWidth, int windowHeight) noexcept
{
    const auto& choices = getWindowScaleChoices(); // largest first
    for (const auto& choice : choices)
    {
        const auto size = getEditorSizeForScale (choice.scale);
        if (size.getWidth() <= windowWidth && size.getHeight() <= windowHeight)
            return choice.scale;
    }
    return choices.back().scale;
}

juce::Rectangle<int> getEditorSizeForScale (float scale) noexcept
{
    return { (int) (scale * (float) grooveUINativeWidth), (int) (scale * (float) grooveUINativeHeight) };
}

//==============================================================================
WindowScaleConstrainer::WindowScaleConstrainer()
{
    setFixedAspectRatio ((double) grooveUINativeWidth / (double) grooveUINativeHeight);
    setSizeLimits (editorMinimumWidth, editorMinimumHeight, grooveUINativeWidth, grooveUINativeHeight);
}

void WindowScaleConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                          const juce::Rectangle<int>& limits, bool isStretchingTop,
                                          bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);

    // The edges that are not being dragged stay where they are. The limits
    // above hold the width between the smallest and the largest scale's.
    const auto size = getEditorSizeForScale (
        TactwrightAudioProcessor::snapPluginScale ((float) bounds.getWidth() / (float) grooveUINativeWidth));
    const int x = isStretchingLeft ? bounds.getRight() - size.getWidth() : bounds.getX();
    const int y = isStretchingTop ? bounds.getBottom() - size.getHeight() : bounds.getY();
    bounds = { x, y, size.getWidth(), size.getHeight() };
}

//==============================================================================
TactwrightEditor::TactwrightEditor (TactwrightAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor), processorRef (processor)
{
    MonitorScope monitor ("TactwrightEditor_Constructor");
    try
    {
        printTrace ("=== TACT WRIGHT EDITOR CONSTRUCTOR ===\n");
        printTrace ("Step 1: Setting editor properties...\n");
        setConstrainer (&constrainer);
        setResizable (true, true);
        setSize (grooveUINativeWidth, grooveUINativeHeight);
        setWantsKeyboardFocus (true);
        setMouseClickGrabsKeyboardFocus (true);

        grooveUI = std::make_unique<GrooveUI> (processorRef);
        addAndMakeVisible (*grooveUI);
        printTrace (" GrooveUI created and made visible\n");

        printTrace ("Step 3: Injecting dependencies...\n");
        injectDependencies();
        printTrace (" Dependencies injected\n");

        printTrace ("Step 4: Connecting UI callbacks...\n");
        connectUICallbacks();
        printTrace (" UI callbacks connected\n");

        printTrace ("Step 5: Setting up change listener...\n");
        processorChanges.attach (processorRef, *this);
        printTrace (" Change listener added\n");

        printTrace ("Step 6: Refreshing display from current state...\n");
        refreshDisplayFromProcessor();

        printTrace (" TactwrightEditor constructor completed successfully\n");
        printTrace ("=== SETTING UP UI CONNECTIONS ===\n");
        injectDependencies();
        connectUICallbacks();
        printTrace (" UI connections established\n");

        resized();

        grooveUI->initializeBlockControls();
        if (processorRef.pluginScale < 1.0f)
            applyPluginScale (processorRef.pluginScale);
        grooveUI->updateScaleButtonText();
        // From here a size the host or the user gives the window is the window scale.
        storesScaleOnResize = true;
        printTrace ("=== TACT WRIGHT EDITOR CONSTRUCTOR COMPLETE ===\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("CRITICAL ERROR in TactwrightEditor constructor: %s\n", e.what());
        throw;
    }
    catch (...)
    {
        printTrace ("UNKNOWN CRITICAL ERROR in TactwrightEditor constructor\n");
        throw;
    }
}

TactwrightEditor::~TactwrightEditor()
{
    MonitorScope monitor ("TactwrightEditor_Destructor");
    printTrace ("=== TACT WRIGHT EDITOR DESTRUCTOR START ===\n");

    processorChanges.detach();

    printTrace ("Clearing UI callbacks...\n");
    if (grooveUI != nullptr)
        grooveUI->clearRequestCallbacks();
    printTrace (" UI callbacks cleared\n");

    grooveUI.reset();

    printTrace (" TactwrightEditor destructor completed safely\n");
    printTrace ("=== TACT WRIGHT EDITOR DESTRUCTOR END ===\n");
}

void TactwrightEditor::injectDependencies()
{
    printTrace ("=== INJECTING DEPENDENCIES ===\n");
    printTrace ("UI initialized with processor reference (architecture compliant)\n");
}

void TactwrightEditor::refreshDisplayFromProcessor()
{
    grooveUI->showCurrentTemplate();
    grooveUI->refreshGrooveDisplay();
    grooveUI->restoreSecondaryGrooveState();
    printTrace (" UI refreshed to display current state (template: '%s')\n",
                processorRef.getCurrentTemplateName().toRawUTF8());
}

//==============================================================================
void TactwrightEditor::paint (juce::Graphics& g)
{
    g.fillAll (ThemeSignalColours::windowBackground);
}

void TactwrightEditor::resized()
{
    printTrace ("TactwrightEditor::resized() called - bounds: %d x %d\n", getWidth(), getHeight());
    if (grooveUI == nullptr)
        return;

    // The panel keeps its native layout at the window's top left; only its
    // transform follows the window, at the largest window scale that fits: a
    // window the host gives a size between the scales shows the whole panel at
    // the scale it stores and names, with the window's background beside and
    // below it.
    const float scale = getMainPanelScale (getWidth(), getHeight());
    grooveUI->setBounds (0, 0, grooveUINativeWidth, grooveUINativeHeight);
    if (scale < 1.0f)
    {
        grooveUI->setTransform (juce::AffineTransform::scale (scale));
        printTrace ("GrooveUI set to native %dx%d with %.0f%% scale transform\n", grooveUINativeWidth,
                    grooveUINativeHeight, scale * 100.0f);
    }
    else
    {
        grooveUI->setTransform ({});
        printTrace ("GrooveUI bounds set at native %dx%d (100%%)\n", grooveUINativeWidth, grooveUINativeHeight);
    }

    // A resize lands on the scale drawn, as a choice in the scale menu does:
    // the processor stores it for the next opening and the saved state, and
    // the scale button names it. The window keeps the size it was given.
    if (storesScaleOnResize && scale != processorRef.pluginScale.load())
    {
        printTrace ("Window resized to the %.0f%% scale\n", scale * 100.0f);
        processorRef.setPluginScale (scale);
        grooveUI->updateScaleButtonText();
    }
}

void TactwrightEditor::applyPluginScale (float scale)
{
    const auto size = getEditorSizeForScale (scale);
    printTrace ("=== APPLYING PLUGIN SCALE: %.0f%% (%dx%d) ===\n", scale * 100.0f, size.getWidth(), size.getHeight());

    // Straight to the size, past the constrainer: 0.5 is exactly the minimum.
    setBounds (getX(), getY(), size.getWidth(), size.getHeight());

    if (grooveUI != nullptr)
        grooveUI->updateScaleButtonText();
    printTrace ("  Plugin window scaled with transform successfully\n");
}

bool TactwrightEditor::keyPressed (const juce::KeyPress& key)
{
    printTrace ("=== KEY PRESSED: %s ===\n", key.getTextDescription().toRawUTF8());

    // A key the open preset browser left climbs through the panel to here: as the
    // panel does, the window leaves it to the host.
    if (grooveUI != nullptr && grooveUI->isBrowserOpen())
        return false;

    switch (getHistoryKey (key))
    {
        case HistoryKey::undo:
            printTrace ("Command+Z detected - performing undo\n");
            processorRef.undo();
            break;
        case HistoryKey::redoShiftZ:
            printTrace ("Command+Shift+Z detected - performing redo\n");
            processorRef.redo();
            break;
        case HistoryKey::redoY:
            printTrace ("Command+Y detected - performing redo\n");
            processorRef.redo();
            break;
        case HistoryKey::none:
            return false;
    }

    if (grooveUI != nullptr)
    {
        grooveUI->refreshGrooveDisplay();
        grooveUI->showSelectedVelocityPattern();
    }
    return true;
}

//==============================================================================
void TactwrightEditor::handleMessage (const juce::Message& message)
{
    MonitorScope monitor ("TactwrightEditor_HandleMessage");
    printTrace ("TactwrightEditor::handleMessage called\n");
    try
    {
        if (const auto* change = dynamic_cast<const GrooveChangeMessage*> (&message))
        {
            printTrace ("GrooveUI: Handling message type %d\n", change->changeType);
            if (change->changeType == TemplateChanged && grooveUI != nullptr)
                grooveUI->handleTemplateChanged();
        }
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR in TactwrightEditor::handleMessage: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR in TactwrightEditor::handleMessage\n");
    }
    printTrace (" TactwrightEditor message handled\n");
}

void TactwrightEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A broadcast delivered while this thread is still inside the callback is dropped.
    static thread_local bool inCallback = false;
    if (inCallback)
    {
        printTrace ("[CALLBACK] Preventing recursive call\n");
        return;
    }

    using Clock = std::chrono::steady_clock;
    static std::optional<Clock::time_point> previousNotification; // shared by every editor; message thread only
    const auto now = Clock::now();
    if (! previousNotification.has_value())
        previousNotification = now;
    const auto sinceLast = std::chrono::duration_cast<std::chrono::milliseconds> (now - *previousNotification);
    previousNotification = now;

    printTrace ("=== PROCESSOR CHANGE NOTIFICATION ===\n");
    printTrace ("Time since last: %lld ms\n", (long long) sinceLast.count());

    inCallback = true;
    try
    {
        if (grooveUI != nullptr && source == &processorRef)
        {
            grooveUI->refreshGrooveEditor();
            // A groove was saved, imported or combined: the lists take it in and keep showing the current one.
            if (const int type = processorRef.lastChangeType.load(); type == LibraryChanged || type == MidiImported)
            {
                grooveUI->refreshTemplateLists();
                printTrace (" Template lists refreshed after a library change\n");
            }
            printTrace (" UI updated reactively from processor\n");
        }
    }
    catch (...)
    {
        printTrace ("ERROR: Exception in change listener\n");
    }
    inCallback = false;

    printTrace ("=== CHANGE NOTIFICATION COMPLETE ===\n");
}

bool TactwrightEditor::isDragging() const
{
    // Without a grid there is nothing to redraw under the user's pointer either.
    const auto* grid = grooveUI != nullptr ? grooveUI->getStepGrid() : nullptr;
    return grid == nullptr || grid->isDraggingSteps();
}
