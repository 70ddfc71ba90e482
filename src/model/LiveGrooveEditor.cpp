/*
 * Edits go to the manager's staging groove and become visible to playback only on publish().
 * commitEdit publishes the staging groove as it stands, while commitTemplateChange first applies
 * the live swing, velocity depth and beat magnetism to it. The audio thread never takes
 * editorLock: it renders from a frozen copy of the published groove and routes notes through one
 * PendingNoteOffs, which carries note-offs from block to block. Undo gestures nest through a
 * counter guarded by editorLock, and the getters read the active groove under that groove's own
 * lock.
 */
#include "model/LiveGrooveEditor.h"

#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/TraceWriter.h"
#include "model/UsableNumber.h"

#include <cmath>

namespace
{
    // A live parameter this close to its neutral value (0 for swing and magnetism, 1 for depth)
    // counts as neutral, so a depth of 1.0005 scales nothing.
    constexpr float neutralThreshold = 0.001f;

    /** Generating calls of the whole process; every 1000th prints a trace. */
    std::atomic<int> generationTraceCounter { 0 };
    constexpr int generationTraceInterval = 1000;
}

LiveGrooveEditor::LiveGrooveEditor()
    : pendingNoteOffs (std::make_unique<PendingNoteOffs>()),
      templateManager (std::make_unique<GrooveTemplateManager>())
{
    printTrace ("=== LiveGrooveEditor: Constructor complete. Manager initialized with Sixteenths ===\n");
    clearAllBlocks();

    if (auto* active = templateManager->getActiveForReading())
    {
        // The values are copied while the groove's lock is held and printed only after it is
        // released, so the trace is never written under that lock.
        int stepsPerBar = 0, bars = 0;
        {
            const juce::ScopedLock sl (active->getLock());
            stepsPerBar = active->numSteps;
            bars = active->numBars;
        }
        printTrace ("LiveGrooveEditor: Initial groove has %d steps per bar, %d bars = %d total\n",
                    stepsPerBar, bars, stepsPerBar * bars);
    }
}

LiveGrooveEditor::~LiveGrooveEditor() = default;

int LiveGrooveEditor::totalStepsOf (const GrooveTemplate& groove)
{
    const juce::ScopedLock sl (groove.getLock());
    // Steps per bar times bars, so 16 steps over 4 bars gives 64.
    return groove.numSteps * groove.numBars;
}

//==============================================================================
void LiveGrooveEditor::commitEdit()
{
    CrashGuardScope guard;
    printTrace ("\n=== LIVEGROOVEDITOR COMMITEDIT START ===\n");
    // Serialises the commit with other edits and undo gestures; the staging groove is only touched
    // while this lock is held.
    const juce::ScopedLock sl (editorLock);

    if (templateManager->getStagingForWriting() == nullptr)
    {
        printTrace ("ERROR: grooveTemplate is NULL in commitEdit!\n");
        return;
    }

    printTrace ("Committing manual edits WITHOUT reapplying live parameters\n");
    // The staging groove is published as edited, with no live shaping applied on top, so hand-set
    // velocities and timings survive.
    templateManager->publish();

    if (onGrooveModified)
        onGrooveModified();
    printTrace ("Commit completed - manual edits preserved\n");
    printTrace ("=== LIVEGROOVEDITOR COMMITEDIT END ===\n\n");
}

void LiveGrooveEditor::commitTemplateChange()
{
    CrashGuardScope guard;
    printTrace ("=== COMMITTING TEMPLATE CHANGE ===\n");
    const juce::ScopedLock sl (editorLock);

    if (templateManager->getStagingForWriting() == nullptr)
    {
        printTrace ("ERROR: grooveTemplate is NULL in commitTemplateChange!\n");
        return;
    }

    printTrace ("Applying live parameters to template...\n");
    // The shaping is applied to the staging groove before publish(), so the published copy already
    // carries it.
    applyLiveParameters();
    templateManager->publish();

    if (onGrooveModified)
        onGrooveModified();
    printTrace (" Template change committed successfully\n");
}

void LiveGrooveEditor::applyLiveParameters()
{
    printTrace ("\n=== APPLY LIVE PARAMETERS START ===\n");

    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
    {
        printTrace ("ERROR: No groove template available\n");
        return;
    }

    printTrace ("Live Parameters to apply:\n");
    printTrace ("  Swing: %.3f\n", swingAmount.load());
    printTrace ("  Velocity Depth: %.3f\n", velocityDepth.load());
    printTrace ("  Beat Magnetism: %.3f\n", beatMagnetism.load());

    // At neutral values the groove is left as it is, not recomputed from its unmodulated copies.
    // The depth goes first: magnetism pulls only the steps that sound once it is applied.
    if (scalesVelocities())
    {
        printTrace ("Applying velocity depth: %.3f\n", velocityDepth.load());
        staging->applyDepthScaling (velocityDepth);
    }

    if (modulatesTimings())
    {
        printTrace ("Applying timing modulation...\n");
        staging->applyTimingModulationFromUnmodulated (swingAmount, beatMagnetism);
    }

    printTrace ("=== APPLY LIVE PARAMETERS END ===\n");
}

GrooveTemplate::Shaping LiveGrooveEditor::currentShaping() const noexcept
{
    // A depth within the threshold of 1 is reported as exactly 1, while swing and magnetism are
    // passed through as they are.
    return { swingAmount.load(), beatMagnetism.load(), scalesVelocities() ? velocityDepth.load() : 1.0f };
}

bool LiveGrooveEditor::modulatesTimings() const noexcept
{
    // Either parameter alone is enough: swing 0 with magnetism 0.0005 gives false, but magnetism
    // 0.002 gives true.
    return std::abs (swingAmount) > neutralThreshold || std::abs (beatMagnetism) > neutralThreshold;
}

bool LiveGrooveEditor::scalesVelocities() const noexcept
{
    return std::abs (velocityDepth - 1.0f) > neutralThreshold;
}

//==============================================================================
LiveGrooveEditor::UndoGesture::UndoGesture (LiveGrooveEditor& editorToGroup) : editor (editorToGroup)
{
    // Begins in the constructor and ends in the destructor, so every edit made within one scope
    // falls into a single undo step, even when the scopes nest.
    editor.beginUndoGesture();
}

LiveGrooveEditor::UndoGesture::~UndoGesture()
{
    editor.endUndoGesture();
}

void LiveGrooveEditor::beginUndoGesture()
{
    const juce::ScopedLock sl (editorLock);
    // The outermost gesture starts a new step of the history; the first command recorded opens it.
    if (openUndoGestures++ == 0)
        undoManager.beginNewTransaction();
}

void LiveGrooveEditor::endUndoGesture()
{
    const juce::ScopedLock sl (editorLock);
    // An end without a matching begin leaves the count at zero rather than letting it go negative.
    if (openUndoGestures > 0)
        --openUndoGestures;
}

//==============================================================================
void LiveGrooveEditor::generateMidiGrooveFromProcessor (juce::MidiBuffer& buffer, int numSamples, double bpm,
                                                        double rate, double positionInSixteenths)
{
    generateMidiGrooveFromProcessor (buffer, numSamples, bpm, rate,
                                     PlaybackBlock::whole (numSamples, positionInSixteenths));
}

void LiveGrooveEditor::generateMidiGrooveFromProcessor (juce::MidiBuffer& buffer, int numSamples, double bpm,
                                                        double rate, const PlaybackBlock& block)
{
    // The frozen copy of the published groove: no lock, so no edit can hold this block up.
    const auto playback = templateManager->readPlaybackGroove();
    // With no published copy, or one that cannot play, the block is still cleared and given the
    // note-offs already queued, so no note hangs.
    if (! playback || ! playback->isPlayable())
    {
        // Nothing playable: notes of earlier blocks still end on time.
        buffer.clear();
        pendingNoteOffs->renderBlock (buffer, numSamples);
        return;
    }

    // Infectify converts samples to steps with it: an unusable rate is not kept.
    if (Swingloom::isUsable (rate))
        sampleRate.store (rate, std::memory_order_relaxed);

    const int activeSteps = playback->getActiveSteps();
    // The counter is shared by every editor in the process: the call that reads 0 traces, then
    // every 1000th after it.
    const bool traced = generationTraceCounter.fetch_add (1, std::memory_order_relaxed) % generationTraceInterval == 0;

    // The rate is passed on as given, even when it was not stored above.
    playback->render (buffer, numSamples, bpm, rate, block, activeSteps, *pendingNoteOffs);

    if (traced)
        printTraceFromAudioThread ("LiveGrooveEditor::generateMidiGrooveFromProcessor:\n"
                                   "  Template: '%s'\n"
                                   "  Active Steps: %d\n"
                                   "  BPM: %.1f, PPQ: %.4f\n"
                                   "  Generated: %d MIDI events\n",
                                   playback->getName().toRawUTF8(), activeSteps, bpm, block.spans[0].position,
                                   buffer.getNumEvents());
}

void LiveGrooveEditor::flushPendingNoteOffs (juce::MidiBuffer& buffer, int sampleOffset)
{
    // Writes every queued note-off into the buffer at sampleOffset.
    pendingNoteOffs->flush (buffer, sampleOffset);
}

void LiveGrooveEditor::renderPendingNoteOffs (juce::MidiBuffer& buffer, int numSamples)
{
    pendingNoteOffs->renderBlock (buffer, numSamples);
}

void LiveGrooveEditor::endSoundingNotesAtNextBlock() noexcept
{
    pendingNoteOffs->endSoundingNotesAtNextBlock();
}

//==============================================================================
GrooveTemplate* LiveGrooveEditor::getGrooveForSaving() const
{
    // Unlike getActiveGroove, this asks the manager for whichever groove it has available, not
    // only the active one.
    return templateManager->getAnyAvailableGroove();
}

GrooveTemplate* LiveGrooveEditor::getActiveGroove() const
{
    return templateManager->getActiveForReading();
}

bool LiveGrooveEditor::hasValidGroove() const
{
    const auto* active = templateManager->getActiveForReading();
    if (active == nullptr)
        return false;

    const juce::ScopedLock sl (active->getLock());
    // Steps per bar outside 1 to 128 make the active groove invalid, whatever its bar count.
    return active->numSteps >= 1 && active->numSteps <= 128;
}

int LiveGrooveEditor::getStepsPerBar() const
{
    const auto* active = templateManager->getActiveForReading();
    // With no active groove, the 16 here and the 4 in getNumBars are returned as defaults.
    if (active == nullptr)
        return 16;

    const juce::ScopedLock sl (active->getLock());
    return active->numSteps;
}

int LiveGrooveEditor::getNumBars() const
{
    const auto* active = templateManager->getActiveForReading();
    if (active == nullptr)
        return 4;

    const juce::ScopedLock sl (active->getLock());
    return active->numBars;
}
