/*
 * Forwards each of the main panel's ten requests to the processor: template loads, velocity
 * patterns, swing, velocity depth, beat magnetism, active steps, undo, redo, MIDI import and
 * window scale. Each lambda captures the window and calls the processor through processorRef. Only
 * the active-steps and scale handlers also act on the window or panel themselves.
 */
#include "editor/TactwrightEditor.h"

#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GrooveEditor.h"

// The contract between the main panel and the processor: what each of the
// panel's requests does. Every handler reaches the processor through the
// window, which empties the callbacks before it deletes the panel.

void TactwrightEditor::connectUICallbacks()
{
    printTrace ("=== CONNECTING UI CALLBACKS ===\n");
    // grooveUI is dereferenced unchecked, so it must already exist. Each later call replaces every
    // callback, as the constructor's second call does.
    auto& panel = *grooveUI;

    panel.onTemplateChangeRequested = [this] (const juce::String& name)
    {
        printTrace ("=== CALLBACK: Template change requested: '%s' ===\n", name.toRawUTF8());
        // A throw from loadTemplate is caught and traced only: the panel is not told that the load
        // failed.
        try
        {
            processorRef.loadTemplate (name);
            printTrace ("SUCCESS: Template load initiated (UI will refresh reactively)\n");
        }
        catch (...)
        {
            printTrace ("ERROR: Failed to load template\n");
        }
    };

    panel.onVelocityPatternRequested = [this] (const juce::String& patternId)
    {
        printTrace ("=== CALLBACK: Velocity pattern requested: '%s' ===\n", patternId.toRawUTF8());
        processorRef.applyVelocityPattern (patternId);
    };

    panel.onSwingChangeRequested = [this] (float swing)
    {
        printTrace ("=== CALLBACK: Swing change requested: %.1f%% ===\n", swing);
        processorRef.setSwingAmount (swing);
    };

    panel.onVelocityDepthChangeRequested = [this] (float depthPercent)
    {
        printTrace ("=== CALLBACK: Velocity depth requested: %.1f%% ===\n", depthPercent);
        // The panel gives the depth in percent and the processor takes a fraction: 75 becomes
        // 0.75.
        processorRef.setVelocityDepth (depthPercent / 100.0f);
    };

    panel.onBeatMagnetismChangeRequested = [this] (float magnetism)
    {
        printTrace ("=== CALLBACK: Beat magnetism requested: %.3f ===\n", magnetism);
        processorRef.setBeatMagnetism (magnetism);
    };

    panel.onActiveStepsChangeRequested = [this] (int steps)
    {
        printTrace ("=== CALLBACK: Active steps requested: %d ===\n", steps);
        // The step grid is told directly once the processor holds the new count. A panel without a
        // grid skips this.
        processorRef.setActiveSteps (steps);
        if (grooveUI != nullptr)
            if (auto* grid = grooveUI->getStepGrid())
                grid->onActiveStepsChanged();
        printTrace ("SUCCESS: Active steps set and UI notified\n");
    };

    panel.onUndoRequested = [this]
    {
        printTrace ("=== CALLBACK: Undo requested ===\n");
        processorRef.undo();
    };

    panel.onRedoRequested = [this]
    {
        printTrace ("=== CALLBACK: Redo requested ===\n");
        processorRef.redo();
    };

    panel.onMidiImportRequested = [this] (const juce::File& file)
    {
        printTrace ("=== CALLBACK: MIDI import requested: %s ===\n", file.getFullPathName().toRawUTF8());
        // The panel gets back whatever the processor's import returns.
        return processorRef.importMidiGroove (file);
    };

    panel.onPluginScaleChangeRequested = [this] (float scale)
    {
        printTrace ("=== CALLBACK: Scale change requested: %.0f%% ===\n", scale * 100.0f);
        // The scale is stored before the window is resized, so resized() compares what it draws
        // against the new stored scale.
        processorRef.setPluginScale (scale);
        // The window takes the stored, snapped scale, so that it and the saved state agree.
        applyPluginScale (processorRef.pluginScale);
    };

    printTrace ("SUCCESS: UI callbacks connected successfully\n");
}
