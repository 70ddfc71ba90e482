#pragma once

#include <JuceHeader.h>

#include "model/GroupedBlock.h"
#include "model/PlaybackSpan.h"
#include "model/TimingDivision.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

class DeferredTrace;
class PendingNoteOffs;

/** One note of a groove imported from a MIDI file, kept in sample positions
    beside the step grid. */
struct HighResEvent
{
    int samplePosition = 0;          // note-on, in samples from the start of the file
    int channel = 1;                 // 1..16
    int noteNumber = 36;
    float velocity = 0.0f;           // note-on velocity / 127
    int durationSamples = 1;         // note-on to note-off, at least 1
    float gridOffsetSamples = 0.0f;  // from the start of the note's sixteenth-note step to the note-on
    float timingWeight = 1.0f;       // weights carried with the note; 1 when it is imported
    float velocityWeight = 1.0f;
};

/** One subdivision note of a grouped block, as playback and export render it. */
struct SubdivisionEvent
{
    double position = 0.0;  // start, as a fraction of the block's length, 0..0.999
    float velocity = 0.0f;  // the block's velocity times the fade factor (not clamped)
    double length = 1.0;    // in the unit of the block length asked for; at least 1
    int index = 0;          // the subdivision's number
};

/** The data of a groove template: everything a copy copies. "Total" means
    numSteps × numBars. */
struct GrooveTemplateData
{
    std::vector<float> stepVelocities;        // 0..1 per step; 0 is silent
    std::vector<float> stepTimings;           // offset per step as a fraction of a step
    juce::String name;
    juce::String category { "Basic Patterns" };
    juce::String description;
    int numSteps = 16;                        // steps per bar, 1..256
    int numBars = 4;                          // 1..8
    int activeStepCount = 64;                 // steps from 0 that take part in playback, 1..total
    std::vector<float> stepDurations;         // note length per step as a fraction of a step, 0.1..1
    std::vector<float> unmodulatedTimings;    // the timings before swing and magnetism, or empty
    std::vector<float> unmodulatedVelocities; // the baseline that velocity depth scales, or empty
    std::vector<HighResEvent> highResEvents;  // an imported MIDI file's notes
    double extractionSampleRate = 0.0;        // the rate highResEvents were computed at; 0 when none
    float swingAmount = 0.0f;                 // carried with the groove in preset files
    float velocityAmount = 0.8f;              // carried with the groove in preset files
    float beatMagnetism = 0.0f;               // carried with the groove in preset files
    juce::String velocityPatternID;           // empty or "None" when no pattern is applied
    std::vector<GroupedBlock> groupedBlocks;  // rendered by playback and export, in this order
    Swingloom::TimingDivision timingDivision = Swingloom::Sixteenths;
};

/** One groove: numSteps steps per bar over numBars bars, each step with a
    velocity, a timing offset and a duration, plus the unmodulated copies that
    swing, beat magnetism and velocity depth are computed from, grouped blocks,
    the notes of an imported MIDI file, the timing division that lays the steps
    out in time, and a name, category and description.

    Every operation holds the template's own recursive lock for its duration
    (getLock() lets callers hold it across several). The audio thread never
    takes it: it renders a frozen copy of the published template
    (PlaybackGroove), which a publish makes under this lock. Operations that
    trace gather their text under the lock and print it after releasing it.

    Copies are made only with operator= and clone(); a template is never
    copy-constructed or moved. The data members are public because the
    subsystems that load, store and combine grooves read and write them
    directly; do so under getLock(). */
class GrooveTemplate : public GrooveTemplateData
{
public:
    static constexpr int maxStepsPerBar = 256;
    static constexpr int maxBars = 8;
    /** Ticks per quarter note of the exported MIDI sequence. */
    static constexpr int exportTicksPerQuarterNote = 32767;

    /** The channel and note every step plays and exports as. */
    static constexpr int midiChannel = 1;
    static constexpr int midiNote = 36;
    /** A step's velocity where nothing else is known: a new groove's steps,
        and the answer for a step outside the groove. */
    static constexpr float defaultVelocity = 0.8f;
    /** A step quieter than this is silent: playback and export leave it out. */
    static constexpr float silentVelocity = 0.01f;

    //==============================================================================
    /** A 16 × 4 groove of velocity 0.8, timing 0 and duration 0.5. */
    GrooveTemplate();
    ~GrooveTemplate() = default;

    GrooveTemplate (const GrooveTemplate&) = delete;
    GrooveTemplate (GrooveTemplate&&) = delete;
    GrooveTemplate& operator= (GrooveTemplate&&) = delete;

    /** Copies every field of the source. The source is copied under its lock
        and the copy then swapped in under this template's lock, so the two locks
        are never held together (copies may run in either direction without a
        lock-order inversion) and this lock is held only for the swap.
        Assigning a template to itself does nothing. */
    GrooveTemplate& operator= (const GrooveTemplate& source);

    /** A new template with this one's texts, sizes, step vectors, unmodulated
        timings, swing and depth amounts, pattern ID, blocks, imported notes and
        timing division (so that a copy plays on the grid it was made on). The
        active step count, baseline velocities, magnetism and extraction rate
        keep the values of a new template: set them if needed. */
    std::unique_ptr<GrooveTemplate> clone() const;

    /** The template's recursive lock. */
    juce::CriticalSection& getLock() const noexcept { return lock; }

    //==============================================================================
    // Sizing
    void initDefaultPattern();
    /** Sizes the step vectors for a MIDI import and empties the unmodulated copies. */
    void resetStepArrays();
    /** Sets numSteps to stepsPerBar (clamped to 1..256) and resizes every per-step vector. */
    void expandStepArrays (int stepsPerBar);
    void setStepsPerBar (int stepsPerBar);
    void setNumBars (int bars);
    void setTimingDivision (Swingloom::TimingDivision division);
    Swingloom::TimingDivision getTimingDivision() const;
    /** At least one step and bar, and velocities and timings for every step. */
    bool hasValidPattern() const;
    /** Takes the current timings and velocities as the unmodulated copies. */
    void saveUnmodulatedTimings();

    //==============================================================================
    // Steps, indexed over the whole groove
    void setStepVelocity (int step, float velocity);
    void setStepTiming (int step, float timing);
    void assignStepVelocity (int step, float velocity);
    void assignStepTiming (int step, float timing);
    float getStepVelocity (int step) const;
    float getStepTiming (int step) const;
    void setStepDuration (int step, float duration);
    float getStepDuration (int step) const;
    void setActiveStepCount (int count);
    int getActiveStepCount() const;

    //==============================================================================
    // Texts
    void setName (const juce::String& newName);
    juce::String getName() const;
    void setCategory (const juce::String& newCategory);
    juce::String getCategory() const;
    void setDescription (const juce::String& newDescription);
    juce::String getDescription() const;

    //==============================================================================
    // The template's own grouped blocks
    /** Appends a copy of the block unless its range overlaps one already present. */
    void addGroupedBlock (const GroupedBlock& block);
    /** Whether the block's range overlaps (ends included) one already present:
        addGroupedBlock() would refuse it. */
    bool overlapsGroupedBlock (const GroupedBlock& block) const;
    bool hasGroupedBlock (int blockId) const;
    void updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation);
    void updateGroupedBlock (int blockId, int subdivisions, float tension, float rotation,
                             float gate, float fade, int envelopeType);
    /** Sets the velocity of the block with that id; an absent id changes nothing. */
    void setGroupedBlockVelocity (int blockId, float velocity);
    void removeGroupedBlock (int blockId);
    void clearGroupedBlocks();
    /** Valid only while the caller holds getLock() or alone uses the template. */
    std::vector<GroupedBlock>& getGroupedBlocks() noexcept { return groupedBlocks; }
    const std::vector<GroupedBlock>& getGroupedBlocks() const noexcept { return groupedBlocks; }

    /** Prints a table comparing the current and baseline velocities. */
    void printVelocityDebug (const juce::String& label) const;

    //==============================================================================
    // Swing, beat magnetism, velocity depth and the velocity pattern.
    // The unmodulated timings and baseline velocities are the step values the
    // live parameters start from; what a step shows is computed from them.

    /** The live parameters the groove's steps are shown under: swing and beat
        magnetism move the timings, depth scales the velocities (1 leaves them). */
    struct Shaping
    {
        float swing = 0.0f;
        float magnetism = 0.0f;
        float depth = 1.0f;
    };

    /** One step's velocity and timing: as the user sees them under the live
        parameters, or the base values those are computed from. */
    struct StepValues
    {
        int step = 0;
        float velocity = 0.0f;
        float timing = 0.0f;
    };

    /** The base values (unmodulated timing, baseline velocity) that the
        shaping turns into the values set on these steps, judged as one change,
        one entry per value in the given order (steps outside the groove are
        left out):
        - a value the step shows now keeps its base;
        - a timing's base is the timing less the step's swing and magnetism
          offsets (magnetism pulls the step if it sounds with its new
          velocity), the nearest within ±0.49;
        - a velocity's base is the one the depth scales into it, 0 for silence;
          at depth 1, or in a groove that keeps no baseline velocities, the
          velocity itself.
        None when the depth cannot show the velocities so: a base outside
        0..1, any other sounding velocity at depth 0, or new bases that change
        how the depth scales the steps (the range of the sounding bases moves,
        or a groove of one level gains a second, or the other way round). */
    std::optional<std::vector<StepValues>> basesShowing (const std::vector<StepValues>& shown,
                                                         const Shaping& shaping) const;
    /** The base values that show these timings, judged as basesShowing()
        does, while every step keeps the base velocity it has (the velocities
        given only say whether the step sounds, which magnetism needs). Any
        timing has such a base. */
    std::vector<StepValues> timingBasesShowing (const std::vector<StepValues>& shown, const Shaping& shaping) const;
    /** What the shaping shows of these bases of the groove's steps: the values
        a change that writes them leaves the steps showing. */
    std::vector<StepValues> shownFor (const std::vector<StepValues>& bases, const Shaping& shaping) const;
    /** Writes the steps' base values (within 0..1 and ±0.49) and shows them as
        their values, until the groove is shaped again. */
    void setBases (const std::vector<StepValues>& bases);
    /** Whether every step's base velocity can become the velocity it shows at
        this depth (the depth folded into the groove) without losing what the
        depth only hides: the depth is above 0 (where every sounding base shows
        one value), no sounding base shows 0 (a depth above 1 pushes the
        quietest below the scale: they would fall silent for good) and no two
        base levels show full (above 1 the loudest clip: they would become
        one). A groove that keeps no baseline velocities has nothing to lose. */
    bool foldsDepthWithoutLosing (float depth) const;
    /** Gives the step (or every step) the values the live parameters start
        from: its unmodulated timing and its baseline velocity, where the
        template keeps them. */
    void restoreUnmodulatedValues (int step);
    void restoreUnmodulatedValues();
    void applyTimingModulation (float swing, float magnetism);
    void applyTimingModulationFromUnmodulated (float swing, float magnetism);
    void saveCurrentVelocitiesAsBaseline();
    bool hasValidBaseline() const;
    void applyDepthScaling (float depth);
    /** The smallest and largest sounding (above 0) of a groove's base
        velocities, which velocity depth scales around; minimum 1 and maximum 0
        when none sounds. */
    struct VelocityRange
    {
        float minimum = 1.0f;
        float maximum = 0.0f;
        int soundingSteps = 0;

        /** A range below 0.01: the groove has one level, which depth scales. */
        bool isUniform() const noexcept { return isUniformVelocityRange (minimum, maximum); }
    };
    static VelocityRange getSoundingRange (const std::vector<float>& baseVelocities) noexcept;

    /** What velocity depth makes of one sounding base velocity, given the
        smallest and largest sounding base velocities of the groove: a uniform
        groove (a range below 0.01) scales its level by depth, any other widens
        or narrows its spread around the middle of the range. Clamped to 0..1. */
    static float depthScaledVelocity (float base, float depth, float minimum, float maximum) noexcept;
    static bool isUniformVelocityRange (float minimum, float maximum) noexcept { return maximum - minimum < 0.01f; }
    /** Names the velocity pattern whose velocities the caller has written
        ("None" for the flat groove that leaves a pattern): the velocities,
        and the baseline the caller takes from them, stay as they are. The
        pattern's velocities are a base like any groove's: depth scales them
        and edits change them as it does every other groove, and the name
        travels with them, so that the selector names it after an undo. */
    void setVelocityPatternID (const juce::String& patternID);
    void setStepTimingFromSamples (int step, double offsetSamples, double sampleRate, double bpm);

    //==============================================================================
    // Playback, under the template's lock: not for the audio thread, which plays
    // a PlaybackGroove that renders its frozen copy the same way without a lock.

    /** Writes the notes of one audio block into the buffer (which is cleared
        first): the active steps loop over the host's timeline, grouped blocks
        play their subdivisions, every other sounding step one note of 0.9 step.
        positionInSixteenths is the host position at the block's first sample.
        Note-offs beyond the block are kept in pendingNoteOffs and written in the
        blocks that follow; pendingNoteOffs belongs to the caller and must be the
        same object for consecutive blocks. Prints nothing and allocates nothing
        (reserve the buffer with juce::MidiBuffer::ensureSize so that it need not
        grow). A rate, tempo or position that is not a finite positive number
        (position: not finite) renders no notes; notes of earlier blocks still end. */
    void generateMidiEvents (juce::MidiBuffer& buffer, int numSamples, double bpm, double sampleRate,
                             double positionInSixteenths, int activeSteps,
                             PendingNoteOffs& pendingNoteOffs);

    /** The same, for a block whose song position does not simply run on from
        its first sample: span by span, each from its own position and playing
        the notes its bounds let through (see PlaybackSpan). Spans that reach
        beyond the block are cut to it; a span that ends sounding notes ends
        them before its own notes start. */
    void generateMidiEvents (juce::MidiBuffer& buffer, int numSamples, double bpm, double sampleRate,
                             const PlaybackBlock& block, int activeSteps,
                             PendingNoteOffs& pendingNoteOffs);

    /** The subdivision notes of a block whose length is blockLength (in any
        unit: the note lengths come back in it), in subdivision order. Reads only
        the block; counts above GroupedBlock::maxSubdivisions are capped, a count
        below 1 gives none. */
    static std::vector<SubdivisionEvent> calculateSubdivisionEvents (const GroupedBlock& block, double blockLength);

    //==============================================================================
    // Export (message thread)

    /** The groove's notes over the given bars in ticks of 32767 per quarter
        note, ending with an All Notes Off controller at the last tick. They are
        one pass of the loop as it plays: the active steps, the subdivisions of
        blocks that start before their end, and nothing past it. Never null;
        empty for a template without a valid pattern. */
    std::unique_ptr<juce::MidiMessageSequence> createMidiSequence (int barsToExport, int stepsPerBar) const;

    //==============================================================================
    // Import (message thread)

    /** Turns a standard MIDI file into this groove: the track with the most
        notes, mapped onto sixteenth-note steps over four bars at the given rate
        and tempo, with every note kept as a HighResEvent. Returns false, with a
        logger line, when the file cannot be read, has no tracks, is not timed
        in ticks per quarter note, or the rate or tempo is unusable (the template
        is then unchanged), and when no track holds a note (the template is then
        already sized for the import). */
    bool loadFromMidiFile (const juce::File& file, double sampleRate, double bpm);

private:
    friend class PlaybackGroove;

    /** A copy of the data alone, made without a trace, for a template that no
        thread changes once it is built (PlaybackGroove's): it is read without
        its lock. */
    explicit GrooveTemplate (const GrooveTemplateData& data) : GrooveTemplateData (data) {}

    /** generateMidiEvents() for a caller that holds the lock or owns a
        template no thread changes. */
    void renderMidiEventsLocked (juce::MidiBuffer& buffer, int numSamples, double bpm, double sampleRate,
                                 const PlaybackBlock& block, int activeSteps,
                                 PendingNoteOffs& pendingNoteOffs) const;

    mutable juce::CriticalSection lock;

    using SubdivisionEvents = std::array<SubdivisionEvent, GroupedBlock::maxSubdivisions>;

    /** The steps one playback loop can hold: the finest division's steps over the most bars. */
    static constexpr int maxLoopSteps = Swingloom::maxDivisionStepsPerBar * maxBars;

    /** calculateSubdivisionEvents without allocating: fills events and returns how many there are. */
    static int fillSubdivisionEvents (const GroupedBlock&, double blockLength, SubdivisionEvents& events) noexcept;
    void queueNotesLocked (PendingNoteOffs&, const PlaybackSpan&, double bpm, double sampleRate,
                           int activeSteps) const noexcept;
    static int toMidiVelocity (float velocity) noexcept;
    static bool isValidBlockRange (const GroupedBlock&) noexcept;
    /** Whether a block's subdivision starts before the end of the first
        loopSteps steps, the steps that loop (one on their end does not). The
        loop's end cuts a block as it cuts the steps: a block past the active
        steps is kept and plays nothing until they reach it again; one across
        their end plays the subdivisions before it. */
    static bool startsInsideLoop (const GroupedBlock&, const SubdivisionEvent&, int loopSteps) noexcept;

    /** The active steps a pass plays: the stored count, or every step when none is set. */
    int activeStepsToPlayLocked() const noexcept;
    /** The steps of one pass of the loop: the active steps given, within the
        groove's bars on its division (and what one loop can hold). */
    int loopStepsLocked (int activeSteps) const noexcept;

    int totalSteps() const noexcept;
    bool hasValidPatternLocked() const noexcept;

    // The bodies of the operations that nest, for callers that hold the lock
    // and gather the trace.
    void expandStepArraysLocked (int stepsPerBar, DeferredTrace&);
    void resetStepArraysLocked();
    void setNumBarsLocked (int bars, DeferredTrace&);
    void saveUnmodulatedTimingsLocked (DeferredTrace&);
    void assignStepVelocityLocked (int step, float velocity, DeferredTrace&);
    void assignStepTimingLocked (int step, float timing);
    void modulateTimingsLocked (float swing, float magnetism, DeferredTrace* stepTrace);
    /** Whether the template keeps a baseline velocity for every step. */
    bool keepsBaselineVelocitiesLocked() const;
    /** Whether the step lies inside the velocities and timings. */
    bool holdsStepLocked (int step) const noexcept;
    /** A step's base values with the base timing that shows the given timing
        (the velocity given says whether the step sounds); the step must be held. */
    StepValues timingBaseLocked (const StepValues& shown, const Shaping&) const;
    void restoreUnmodulatedValuesLocked (size_t first, size_t end);
};
