// swingloom-host: a headless VST3 host for the Swingloom bundle (or any VST3).
//
//   swingloom-host <bundle.vst3> [options]
//     --describe               name, vendor, version, buses, MIDI, factory classes
//     --rate=48000 --block=512 sample rate and block size
//     --load-state=FILE        restore a state saved by --save-state first
//     --load-plugin-state=FILE restore the plug-in's own state blob (no VST3 host wrapper) first
//     --play-bars=N            play N bars with the transport running
//     --bpm=120                host tempo
//     --start-ppq=0            transport position of the first block, in quarter notes
//     --stopped                keep the transport stopped while playing
//     --stop-at-sample=N       stop the transport at that sample and keep processing
//     --inject-note=SAMPLE     feed a note-on (note 60) to the plug-in at that sample
//     --ppq-rounding=N         report the position rounded to 1/N of a beat (N from 1 to 1000000),
//                              as some hosts do (e.g. 960 or 1920)
//     --ppq-jitter=SAMPLES     add a random offset of up to SAMPLES (0 to 10000) either way to the
//                              reported position, the same on every run; the sample position stays exact
//     --loop-bars=FIRST-LAST   loop bars FIRST to LAST (from 1, at most 10000): at the end of bar LAST
//                              the position jumps back to the start of bar FIRST
//     --write-midi=FILE        write the returned events to a standard MIDI file
//     --audio-check            feed a stereo signal and report how the output differs
//     --idle-ms=N              after playing, run the message loop for N ms (delayed calls)
//     --print-state            print the plug-in's own state XML
//     --save-state=FILE        save the plug-in state; waits up to 3 s for it, fails if it stays empty
//     --snapshot=FILE.png      open the editor (needs an X display), save a PNG of it and close it;
//                              "EDITOR_CLOSED" follows once what the plug-in left pending has arrived
//     --editor-size=WxH        before the snapshot, resize the editor's window to W x H (each 1 to 10000),
//                              as the plug-in's size limits allow
//     --reopen-editor          open and close the editor once before the snapshot's window
//
// Everything it learns is printed as one line per fact, e.g.
// "EVENT 6000 note-on note=36 channel=1 velocity=101".

#include "HeadlessHost.h"

#include "X11Support.h"

#include <optional>

namespace
{
    juce::String option (const juce::ArgumentList& args, const juce::String& name, const juce::String& fallback = {})
    {
        return args.containsOption (name) ? args.getValueForOption (name) : fallback;
    }

    /** A whole number from low to high, or nothing. */
    std::optional<int> wholeNumber (const juce::String& text, int low, int high)
    {
        const auto trimmed = text.trim();
        if (trimmed.isEmpty() || trimmed.length() > 9 || ! trimmed.containsOnly ("0123456789"))
            return std::nullopt;
        const int value = trimmed.getIntValue();
        return value >= low && value <= high ? std::optional<int> (value) : std::nullopt;
    }

    bool refuse (const juce::String& name, const juce::String& value, const char* expected)
    {
        std::printf ("ERROR: %s=%s: expected %s\n", name.toRawUTF8(), value.toRawUTF8(), expected);
        return false;
    }

    /** Reads a whole-number option, when given, into target; prints an ERROR
        line and returns false when it is not from low to high. */
    template <typename Number>
    bool readWholeNumber (const juce::ArgumentList& args, const juce::String& name, int low, int high,
                          const char* expected, Number& target)
    {
        if (! args.containsOption (name))
            return true;
        const auto value = option (args, name);
        const auto number = wholeNumber (value, low, high);
        if (! number.has_value())
            return refuse (name, value, expected);
        target = static_cast<Number> (*number);
        return true;
    }

    /** Reads the transport imitations into the play options; prints an ERROR
        line and returns false for a value out of range. */
    bool readTransportOptions (const juce::ArgumentList& args, HeadlessHost::PlayOptions& play)
    {
        if (! readWholeNumber (args, "--ppq-rounding", 1, 1000000, "a whole number of steps per beat from 1 to 1000000",
                               play.ppqRounding)
            || ! readWholeNumber (args, "--ppq-jitter", 0, 10000, "a whole number of samples from 0 to 10000",
                                  play.ppqJitterSamples))
            return false;

        if (args.containsOption ("--loop-bars"))
        {
            const auto value = option (args, "--loop-bars");
            const auto first = wholeNumber (value.upToFirstOccurrenceOf ("-", false, false), 1, 10000);
            const auto last = wholeNumber (value.fromFirstOccurrenceOf ("-", false, false), 1, 10000);
            if (! value.contains ("-") || ! first.has_value() || ! last.has_value() || *last < *first)
                return refuse ("--loop-bars", value, "FIRST-LAST, bars from 1 to 10000 with FIRST <= LAST");
            play.loopFirstBar = *first;
            play.loopLastBar = *last;
        }
        return true;
    }

    /** A path from the command line, relative to the working folder. */
    juce::File fileOption (const juce::ArgumentList& args, const juce::String& name)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (option (args, name));
    }
}

int main (int argc, char* argv[])
{
    juce::ArgumentList args (argc, argv);
    if (args.size() < 1 || args[0].text.startsWith ("--"))
    {
        std::printf ("usage: swingloom-host <bundle.vst3> [--describe] [--play-bars=N] [--bpm=X] ...\n");
        return 2;
    }

    HeadlessHost::PlayOptions play;
    if (! readTransportOptions (args, play))
        return 2;

    HeadlessHost::EditorOptions editorOptions;
    editorOptions.reopen = args.containsOption ("--reopen-editor");
    if (args.containsOption ("--editor-size"))
    {
        const auto value = option (args, "--editor-size");
        const auto width = wholeNumber (value.upToFirstOccurrenceOf ("x", false, false), 1, 10000);
        const auto height = wholeNumber (value.fromFirstOccurrenceOf ("x", false, false), 1, 10000);
        if (! value.contains ("x") || ! width.has_value() || ! height.has_value())
        {
            refuse ("--editor-size", value, "WxH, each a whole number of pixels from 1 to 10000");
            return 2;
        }
        editorOptions.size = juce::Point<int> (*width, *height);
    }

    const bool wantsEditor = args.containsOption ("--snapshot");
    if (! wantsEditor && (editorOptions.size.has_value() || editorOptions.reopen))
    {
        std::printf ("ERROR: --editor-size and --reopen-editor need --snapshot\n");
        return 2;
    }
    if (wantsEditor)
        prepareXlib();

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (args[0].text));
    const double rate = option (args, "--rate", "48000").getDoubleValue();
    const int block = option (args, "--block", "512").getIntValue();

    HeadlessHost host;
    if (! host.load (bundle, rate, block))
        return 1;

    bool ok = true;

    if (args.containsOption ("--load-state"))
        ok = host.loadState (fileOption (args, "--load-state")) && ok;

    if (args.containsOption ("--load-plugin-state"))
        ok = host.loadPluginState (fileOption (args, "--load-plugin-state")) && ok;

    if (args.containsOption ("--describe"))
        host.describe (bundle);

    if (args.containsOption ("--audio-check"))
        ok = host.checkAudioPassThrough (rate, block) && ok;

    if (args.containsOption ("--play-bars"))
    {
        play.sampleRate = rate;
        play.blockSize = block;
        play.bars = option (args, "--play-bars", "4").getDoubleValue();
        play.bpm = option (args, "--bpm", "120").getDoubleValue();
        play.startPpq = option (args, "--start-ppq", "0").getDoubleValue();
        play.playing = ! args.containsOption ("--stopped");
        play.stopAtSample = option (args, "--stop-at-sample", "-1").getLargeIntValue();
        for (auto& arg : args.arguments)
            if (arg.isLongOption ("inject-note"))
                play.injectedNotes.add (arg.text.fromFirstOccurrenceOf ("=", false, false).getLargeIntValue());
        if (args.containsOption ("--write-midi"))
            play.midiFile = fileOption (args, "--write-midi");
        ok = host.play (play) && ok;
    }

    if (args.containsOption ("--idle-ms"))
        host.idle (option (args, "--idle-ms").getIntValue());

    if (args.containsOption ("--print-state"))
        host.printPluginStateXml();

    if (args.containsOption ("--save-state"))
        ok = host.saveState (fileOption (args, "--save-state")) && ok;

    if (wantsEditor)
    {
        editorOptions.png = fileOption (args, "--snapshot");
        ok = host.snapshotEditor (editorOptions) && ok;
    }

    std::printf ("DONE %s\n", ok ? "ok" : "failed");
    std::fflush (stdout);
    return ok ? 0 : 1;
}
