#pragma once

#include <JuceHeader.h>

#include <functional>
#include <map>
#include <memory>

class GrooveTemplate;

/** Every named groove the user can choose: the presets of the preset store,
    the four built-in swing templates, the 71 reference grooves decoded from
    the embedded MIDI files, grooves saved or combined by the user, and grooves
    imported from MIDI and audio files. Each is a GrooveTemplate stored under
    its name (names are case-sensitive).

    The library lives in memory only: it reads the preset store once, while it
    is constructed, and never writes to disk. Start-up fills it in three stages,
    each replacing templates of the same name: the constructor loads the preset
    store, then the owner calls loadBuiltInTemplates and
    loadReferenceGroovesFromResources. After that it only grows through
    saveTemplate and the two importers.

    Callers never edit a stored template in place: they copy one out with
    loadTemplate and store copies with saveTemplate.

    Message thread only. The recursive lock guards the map; it is taken before
    any template's own lock, never while one is held. The callbacks fire while
    the lock is held: they may call back into the library on the same thread
    but must not wait for another thread. */
class TemplateLibrary
{
public:
    /** Fired by loadTemplate after a successful copy-out. */
    std::function<void (const juce::String& name)> onTemplateLoaded;
    /** Fired by the importers after a template was stored. */
    std::function<void (const juce::String& name)> onTemplateImported;
    /** Fired after saveTemplate and after each successful import. */
    std::function<void()> onLibraryChanged;

    /** Builds the preset store (folders, factory installation, scan) and
        loads every preset under its key. */
    TemplateLibrary();
    ~TemplateLibrary();

    /** The grooves the library makes (built-in, reference, imported) are four
        bars of sixteenth notes, and copied-out MIDI notes are placed on that grid. */
    static constexpr int stepsPerBar = 16;
    static constexpr int bars = 4;
    static constexpr int grooveSteps = stepsPerBar * bars;

    /** Below this rate imported notes cannot be placed and reference grooves are not loaded. */
    static constexpr double minimumSampleRate = 8000.0;

    //==============================================================================
    // Start-up

    /** Stores "Straight", "Swing55", "Swing60" and "Swing67": 16 × 4 steps of
        velocity 0.8 whose odd steps are delayed by 0, 0.1, 0.2 and 1/3 of a
        step. Fires no callback. */
    void loadBuiltInTemplates();

    /** Decodes the embedded reference MIDI files into grooves named after
        their files, in the category of their machine family. Does nothing at a
        sample rate below 8000 Hz; the rate and tempo only reach the trace.
        Fires no callback. */
    void loadReferenceGroovesFromResources (double sampleRate, double bpm);

    //==============================================================================
    // Lookup

    /** The library's own template of the name, after printing a short dump of
        it, or null. Read it at once: the pointer stays valid only until a
        template of the same name is stored again. */
    GrooveTemplate* getTemplate (const juce::String& name);

    /** The library's own template of the name, or null, without a trace. Hold
        getLock() while using it. */
    const GrooveTemplate* findTemplate (const juce::String& name) const;

    /** Every name, sorted. */
    juce::StringArray getTemplateNames() const;

    /** The categories the templates carry, each once, sorted. A template
        without a category counts as "User Creations". */
    juce::StringArray getCategories() const;

    /** The categories of getCategories, plus "Imported" and "User Creations"
        whether or not a template carries them. */
    juce::StringArray getAvailableCategories() const;

    /** The sorted names of the templates whose category equals the argument
        exactly ("User Creations" also lists templates without a category). */
    juce::StringArray getTemplatesInCategory (const juce::String& category) const;

    /** The template's category; "User Creations" for an unknown name. */
    juce::String getTemplateCategory (const juce::String& name) const;

    /** The lock that guards the map; recursive. */
    juce::CriticalSection& getLock() const noexcept { return lock; }

    //==============================================================================
    // Storing and copying out

    /** Stores a copy of the source under the name (which the copy takes),
        replacing any template of that name, and fires onLibraryChanged. The
        source may be the template stored under that name. An empty name is
        refused. */
    void saveTemplate (const juce::String& name, const GrooveTemplate& source);

    /** Copies the stored template into the target and fires onTemplateLoaded.
        A template that carries only the notes of an imported MIDI file gets
        them turned into step timings on a sixteenth-note grid at the sample
        rate; the stored template keeps its notes. Returns false for an unknown
        name (target untouched) and, for a template that needs converting, at a
        sample rate below 8000 Hz (target holds the unconverted copy). */
    bool loadTemplate (const juce::String& name, GrooveTemplate& target, double sampleRate);

    //==============================================================================
    // Import

    /** Turns a standard MIDI file into a groove named after the file (without
        folder and extension) and stores it, replacing any template of that
        name; fires onTemplateImported and onLibraryChanged. The rate and tempo
        only reach the trace. Returns false, leaving the library unchanged,
        when the file is missing, unreadable, not timed in ticks per quarter
        note, or holds no note. */
    bool importMidiGroove (const juce::File& file, double sampleRate, double bpm);

    /** Turns a recorded drum loop into a 16 × 4 groove in the category
        "Imported", named after the file, and stores it like importMidiGroove.
        The tempo lays out the grid; the sample rate is not used (the file's own
        rate is). Returns false, leaving the library unchanged and setting
        `whyNot` (when given) to a sentence for the user, when the file is
        missing or unreadable, no onset is found or the hits keep to no grid
        the import may follow. */
    bool importAudioGroove (const juce::File& file, double sampleRate, double bpm, juce::String* whyNot = nullptr);

    /** The name the groove of an imported file gets: the file name without
        folder and extension. */
    static juce::String importedGrooveName (const juce::File& file);

    /** Places the note-ons of the file (every track, channel and note number)
        on 64 sixteenth-note steps over four bars, in ticks of the file: each
        step takes the velocity of the note that starts there (the last in time,
        of equal times the loudest) and its distance from the grid as the timing
        offset. Makes the target 16 × 4 with every other step silent. Returns
        false, leaving the target untouched, when the file is not timed in ticks
        per quarter note, holds no note-on, or holds a note too far out to be
        numbered as a step. The rate and tempo only reach the trace. */
    static bool extractTimingFromMidi (const juce::MidiFile& midiFile, GrooveTemplate& target,
                                       double sampleRate, double bpm);

    /** Detects the onsets of the audio file's first four bars at the tempo and
        maps them onto the target, which becomes 16 × 4 with timings within
        ±0.49 and velocities 0 to 1 (0 on silent steps). Returns false, leaving
        the target untouched and setting `whyNot` (when given), when the file
        cannot be read, has no onset or its hits keep to no grid the import may
        follow. The sample rate is not used. */
    static bool extractGrooveFromAudio (const juce::File& file, GrooveTemplate& target,
                                        double sampleRate, double bpm, juce::String* whyNot = nullptr);

    //==============================================================================
    /** Prints the number of templates and the first five names. */
    void debugTemplateState (const juce::String& label) const;

private:
    mutable juce::CriticalSection lock;
    std::map<juce::String, std::unique_ptr<GrooveTemplate>> templates;

    void loadPresetsFromPresetManager();

    /** Makes the groove stepsPerBar × bars steps, all of them active. */
    static void shapeAsFourBarsOfSixteenths (GrooveTemplate& groove);
    void storeImported (const juce::String& name, std::unique_ptr<GrooveTemplate> groove);

    JUCE_DECLARE_NON_COPYABLE (TemplateLibrary)
};
