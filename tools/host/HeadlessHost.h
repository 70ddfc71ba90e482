#pragma once

#include <JuceHeader.h>

#include "simhost/SimulatedHost.h"

#include <optional>
#include <vector>

/** A console VST3 host for one bundle: it loads the plug-in through JUCE's VST3
    hosting, drives it with a simulated transport and reports what it does in
    plain lines on standard output (one fact per line, easy to grep). */
class HeadlessHost
{
public:
    struct PlayOptions
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        double bpm = 120.0;
        double bars = 4.0;
        double startPpq = 0.0;
        bool playing = true;
        /** When not negative, the transport stops at this sample (absolute) and
            stays stopped; blocks go on being processed. */
        juce::int64 stopAtSample = -1;
        /** Sample positions (absolute) at which a note-on/off pair of note 60 is
            fed into the plug-in's MIDI input: the note-off follows
            injectedNoteLength samples later, or at the run's last sample. */
        juce::Array<juce::int64> injectedNotes;
        static constexpr juce::int64 injectedNoteLength = 100;
        juce::File midiFile; // when set, the returned events are written here

        // Imitations of real hosts' transports.
        /** When positive, the reported position is rounded to 1/ppqRounding of a beat. */
        int ppqRounding = 0;
        /** When positive, a random offset of up to this many samples either way
            is added to the reported position (before any rounding); the same
            offsets on every run. The sample position stays exact. */
        double ppqJitterSamples = 0.0;
        /** When loopLastBar is positive, bars loopFirstBar..loopLastBar (from 1)
            loop: at the end of the last one the transport jumps back to the
            start of the first. The block that reaches the loop's end is
            split there: the part up to the end, then the rest of the block
            from the loop's start, as Ardour splits its cycle. */
        int loopFirstBar = 0, loopLastBar = 0;
        /** With a loop: the block that reaches the loop's end is not cut there,
            as in hosts that report their loop points instead; the position
            jumps back on the first sample at or after the loop's end, and the
            plug-in hears of it at the next block. */
        bool loopUncut = false;
        /** With a loop: the host keeps the loop's points in whole samples of
            its timeline, each on the sample nearest the bar line (which may
            come before it). It wraps on the end's sample, starts each pass on
            the start's, and reports the positions of those samples as the loop
            points (rounded as the song position is). */
        bool loopInWholeSamples = false;

        /** The tempo maps of real songs, laid along the song from where the
            run starts, in samples (a song sample): before that the tempo is
            bpm. A ramp runs from bpm to rampToBpm, evenly per quarter note as
            Ardour's ramps do (evenly in time where rampsEvenlyInTime says so),
            up to the end of the song the run plays (its last bar, or with a loop the loop's
            end) and holds from there; a jump changes the tempo at one song
            sample, inside whichever block holds it. With a loop, every pass
            plays the loop's part of the map again: at a wrap the tempo is the
            map's at the loop's start. */
        std::optional<double> rampToBpm;
        struct TempoJump
        {
            double bpm;
            juce::int64 sample;
        };
        std::optional<TempoJump> tempoJump;
        bool rampsEvenlyInTime = false;

        /** Along a ramp the host reports the tempo the ramp starts from, as
            Ardour's VST3 host does, while the position follows the ramp. */
        bool reportsRampStartTempo = false;

        /** At a sample of the run the song moves to a quarter note while the
            transport rolls, as Ardour locates: one stopped block there, then
            on from it. */
        struct Locate
        {
            double quarter;
            juce::int64 sample;
        };
        std::vector<Locate> locates;

        /** The tempo map's points, in quarter notes of the song. */
        std::vector<swingloom::sim::TempoMap::Point> tempoPoints() const;
        /** The simulated host these options describe. */
        swingloom::sim::HostBehaviour behaviour() const;
        /** Whether the run reaches the loop (it does not when it starts beyond its end). */
        bool reachesLoop() const;
        /** The loop's points, in quarter notes of the song. */
        double loopStartPpq() const { return (loopFirstBar - 1) * 4.0; }
        double loopEndPpq() const { return loopLastBar * 4.0; }
        /** The end of the song the run plays: its last bar's, or with a loop the loop's. */
        double songEndPpq() const;
        /** The same, in samples from the run's first. */
        double songEndSample() const;
        /** The length of the run: bars of four quarter notes along the tempo
            map, a loop's passes counted one after the other, rounded to a sample. */
        juce::int64 totalSamples() const;
    };

    HeadlessHost() = default;
    ~HeadlessHost();

    /** Loads the bundle; prints an ERROR line and returns false on failure. */
    bool load (const juce::File& bundle, double sampleRate, int blockSize);

    /** Prints the plug-in's description and the factory's class information;
        false when the factory could not be read. */
    bool describe (const juce::File& bundle) const;

    /** Plays with the simulated transport, printing every MIDI event returned. */
    bool play (const PlayOptions& options);

    /** Feeds a stereo test signal and prints how far the output differs. */
    bool checkAudioPassThrough (double sampleRate, int blockSize);

    /** Saves the hosted plug-in's state, waiting up to 3 s (running the message
        loop) while the plug-in's own part of it is empty; still empty, it prints
        an ERROR line, writes nothing and returns false. */
    bool saveState (const juce::File& file);
    /** Hands a state saved by saveState to the plug-in; false, with an ERROR
        line, for a file that cannot be read or holds no state JUCE's VST3
        hosting would pass on. */
    bool loadState (const juce::File& file);

    /** Restores the plug-in's own state blob (as the plug-in writes it, without
        the VST3 host's wrapper), the way a VST3 host hands it over. */
    bool loadPluginState (const juce::File& file);

    /** Runs the message loop for a while, so that the plug-in's delayed calls
        and asynchronous messages are delivered. */
    void idle (int milliseconds);

    /** Prints the plug-in's own state as XML, unwrapped from the VST3 host's
        wrapper and from JUCE's binary XML format; "STATE_XML none" and false
        when the plug-in has handed over no state. */
    bool printPluginStateXml() const;

    /** What to do with the plug-in's editor window. */
    struct EditorOptions
    {
        juce::File png;
        /** When set, the hosted window is resized to this size (the plug-in's
            constrainer has the last word) before the snapshot. */
        std::optional<juce::Point<int>> size;
        /** Open and close the editor once before the window that is snapshotted. */
        bool reopen = false;
        /** When above 0, the editor stays open and untouched this long before the
            snapshot, and the CPU time the process spent meanwhile is reported. */
        int idleMs = 0;
    };

    /** Opens the editor in a window (needs an X display), saves a PNG of what it
        shows and closes it again. Every opening prints an EDITOR line with the
        editor's size (the snapshot's after the resize); every closing runs the message loop for a while, so that
        whatever the plug-in left pending arrives, then prints EDITOR_CLOSED. */
    bool snapshotEditor (const EditorOptions& options);

private:
    /** Creates the editor and shows it in a window of its own. */
    struct OpenEditor;
    std::unique_ptr<OpenEditor> openEditor();
    /** Prints the EDITOR line with the editor's size. */
    static void reportEditorSize (const OpenEditor&);
    /** Runs the message loop for a while and prints the CPU time it took (EDITOR_IDLE). */
    static void reportIdleCost (int milliseconds);
    void closeEditor (std::unique_ptr<OpenEditor>);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioPluginFormatManager formats;
};

/** Prints the VST3 factory of a bundle: vendor, class IDs, flags, categories.
    Loads the module itself (dlopen) and calls GetPluginFactory twice; false,
    after an ERROR line, when it cannot. */
bool printFactoryInfo (const juce::File& bundle);
