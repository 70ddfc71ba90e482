// swingloom-host: a headless VST3 host for the Swingloom bundle (or any VST3).
//
//   swingloom-host <bundle.vst3> [options]
//     --describe               name, vendor, version, buses, MIDI, factory classes
//     --rate=48000 --block=512 sample rate (8000 to 384000) and block size (1 to 65536)
//     --load-state=FILE        restore a state saved by --save-state first; fails for a file that
//                              holds no VST3 host state
//     --load-plugin-state=FILE restore the plug-in's own state blob (no VST3 host wrapper) first
//     --play-bars=N            play N bars (more than 0, at most 1000) with the transport running
//     --bpm=120                host tempo (1 to 999)
//     --start-ppq=0            transport position of the first block, in quarter notes
//     --stopped                keep the transport stopped while playing
//     --stop-at-sample=N       stop the transport at that sample of the run and keep processing
//     --inject-note=SAMPLE     feed a note-on/off pair of note 60 to the plug-in: the note-on at
//                              that sample of the run, the note-off 100 samples later (or at the
//                              run's last sample); may be given more than once
//     --ppq-rounding=N         report the position rounded to 1/N of a beat (N from 1 to 1000000),
//                              as some hosts do (e.g. 960 or 1920)
//     --ppq-jitter=SAMPLES     add a random offset of up to SAMPLES (0 to 10000) either way to the
//                              reported position, the same on every run; the sample position stays exact
//     --loop-bars=FIRST-LAST   loop bars FIRST to LAST (from 1, at most 10000): at the end of bar LAST
//                              the position jumps back to the start of bar FIRST; the block that
//                              reaches the loop's end is split there into two calls, as Ardour does
//     --loop-uncut             with --loop-bars: the block that reaches the loop's end is not cut
//                              there; the host reports the loop and the plug-in hears of the jump
//                              back at the next block
//     --loop-whole-samples     with --loop-bars: the host keeps the loop's points in whole samples, each
//                              on the sample nearest its bar line: it wraps on the end's sample and
//                              reports the loop points at those samples (rounded as --ppq-rounding says)
//     --tempo-ramp=BPM         the tempo ramps from --bpm to BPM (1 to 999) over the song the run plays
//                              (up to its end, or with --loop-bars up to the loop's end), evenly per
//                              quarter note as Ardour's ramps do
//     --ramp-evenly-in-time    with --tempo-ramp: the ramp changes the tempo evenly in time instead, as
//                              tempo automation draws it
//     --tempo-jump=BPM@SAMPLE  the tempo changes from --bpm to BPM (1 to 999) at that sample of the song,
//                              counted from the run's first sample, inside whichever block holds it;
//                              with --loop-bars the sample lies before the loop's end and every pass
//                              plays the loop's part of the tempo map (the two tempo options exclude
//                              each other)
//     --ramp-start-tempo       with --tempo-ramp: report the tempo the ramp starts from for every block, as
//                              Ardour does, while the position follows the ramp
//     --locate=PPQ@SAMPLE      at that sample of the run, the song moves to PPQ quarter notes while the
//                              transport rolls, as Ardour locates: one stopped block there, then on from
//                              it; may be given more than once
//     --write-midi=FILE        write the returned events to a standard MIDI file
//     --audio-check            feed a stereo signal and report how the output differs
//     --idle-ms=N              after playing, run the message loop for N ms (at most 600000)
//     --print-state            print the plug-in's own state XML; fails when it has handed over none
//     --save-state=FILE        save the plug-in state; waits up to 3 s for it, fails if it stays empty
//     --snapshot=FILE.png      open the editor (needs an X display), save a PNG of it and close it;
//                              "EDITOR_CLOSED" follows once what the plug-in left pending has arrived
//     --editor-size=WxH        before the snapshot, resize the editor's window to W x H (each 1 to 10000),
//                              as the plug-in's size limits allow
//     --reopen-editor          open and close the editor once before the snapshot's window
//     --editor-idle-ms=N       keep the snapshot's editor open and untouched for N ms (at most 600000)
//                              before it is read back, and report the CPU time the process spent
//                              meanwhile ("EDITOR_IDLE wall_ms=... cpu_ms=... cpu_percent=...")
//     --trace=FILE             where the plug-in's trace goes (default "swingloom-trace.log" in the
//                              current folder); --trace=- leaves it on standard output
//
// The options of a run (--bpm to --write-midi) need --play-bars. An unknown
// option or a value out of range is refused with an ERROR line and exit code 2.
//
// Everything the host learns is printed on standard output as one line per
// fact, e.g. "EVENT 6000 note-on note=36 channel=1 velocity=101"; the last two
// say where the trace went ("TRACE <file>") and whether every step asked for
// happened ("DONE ok", else "DONE failed" and exit code 1).

#include "HeadlessHost.h"

#include "HostOutput.h"
#include "X11Support.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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

    /** A plain decimal number ("120", "-2", "0.25") from low to high, or nothing. */
    std::optional<double> decimalNumber (const juce::String& text, double low, double high)
    {
        const auto trimmed = text.trim();
        const auto digits = trimmed.trimCharactersAtStart ("-");
        if (digits.isEmpty() || trimmed.length() > 20 || trimmed.length() - digits.length() > 1
            || ! digits.containsOnly ("0123456789.") || digits.indexOfChar ('.') != digits.lastIndexOfChar ('.')
            || digits == ".")
            return std::nullopt;
        const double value = trimmed.getDoubleValue();
        return value >= low && value <= high ? std::optional<double> (value) : std::nullopt;
    }

    bool refuse (const juce::String& name, const juce::String& value, const char* expected)
    {
        say ("ERROR: " + name + "=" + value + ": expected " + expected);
        return false;
    }

    /** Reads an option, when given, into target through parse (which gives
        nothing for a value it refuses); prints an ERROR line and returns false
        for a refused value. */
    template <typename Number, typename Parse>
    bool readOption (const juce::ArgumentList& args, const juce::String& name, Parse parse, const char* expected,
                     Number& target)
    {
        if (! args.containsOption (name))
            return true;
        const auto value = option (args, name);
        const auto number = parse (value);
        if (! number.has_value())
            return refuse (name, value, expected);
        target = static_cast<Number> (*number);
        return true;
    }

    /** Reads a whole-number option from low to high, when given, into target. */
    template <typename Number>
    bool readWholeNumber (const juce::ArgumentList& args, const juce::String& name, int low, int high,
                          const char* expected, Number& target)
    {
        return readOption (args, name, [=] (const juce::String& v) { return wholeNumber (v, low, high); }, expected,
                           target);
    }

    /** Reads a decimal-number option from low to high, when given, into target. */
    bool readDecimalNumber (const juce::ArgumentList& args, const juce::String& name, double low, double high,
                            const char* expected, double& target)
    {
        return readOption (args, name, [=] (const juce::String& v) { return decimalNumber (v, low, high); }, expected,
                           target);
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
        play.loopUncut = args.containsOption ("--loop-uncut");
        play.loopInWholeSamples = args.containsOption ("--loop-whole-samples");
        for (const auto* name : { "--loop-uncut", "--loop-whole-samples" })
            if (args.containsOption (name) && play.loopLastBar == 0)
            {
                say ("ERROR: " + juce::String (name) + ": needs --loop-bars");
                return false;
            }
        return true;
    }

    /** Reads the tempo map into the play options, once the run's starting
        tempo and length are known; prints an ERROR line and returns false for
        a value out of range or options that do not go together. */
    bool readTempoOptions (const juce::ArgumentList& args, HeadlessHost::PlayOptions& play)
    {
        const bool ramps = args.containsOption ("--tempo-ramp"), jumps = args.containsOption ("--tempo-jump");
        if (ramps && jumps)
            return refuse ("--tempo-ramp", option (args, "--tempo-ramp"), "one tempo map: --tempo-ramp or --tempo-jump");

        if (ramps)
        {
            double bpm = 0.0;
            if (! readDecimalNumber (args, "--tempo-ramp", 1.0, 999.0, "a tempo from 1 to 999 BPM", bpm))
                return false;
            play.rampToBpm = bpm;
        }

        if (jumps)
        {
            // The jump must come before the run, at the starting tempo, is over,
            // and before the end of the song it plays (a loop's end).
            const auto value = option (args, "--tempo-jump");
            const auto songEnd = (juce::int64) std::ceil (play.songEndSample());
            const auto lastSample = (int) juce::jmin<juce::int64> (play.totalSamples() - 1, songEnd - 1, 999999999);
            const auto bpm = decimalNumber (value.upToFirstOccurrenceOf ("@", false, false), 1.0, 999.0);
            const auto sample = wholeNumber (value.fromFirstOccurrenceOf ("@", false, false), 0, lastSample);
            if (! value.contains ("@") || ! bpm.has_value() || ! sample.has_value())
                return refuse ("--tempo-jump", value,
                               ("BPM@SAMPLE, a tempo from 1 to 999 BPM and a sample of the run from 0 to "
                                + juce::String (lastSample)).toRawUTF8());
            play.tempoJump = HeadlessHost::PlayOptions::TempoJump { *bpm, *sample };
        }

        play.reportsRampStartTempo = args.containsOption ("--ramp-start-tempo");
        play.rampsEvenlyInTime = args.containsOption ("--ramp-evenly-in-time");
        for (const char* name : { "--ramp-start-tempo", "--ramp-evenly-in-time" })
        {
            if (args.containsOption (name) && ! ramps)
            {
                say ("ERROR: " + juce::String (name) + ": needs --tempo-ramp");
                return false;
            }
        }
        return true;
    }

    /** The options the host knows: whether each takes a value, and whether it
        only means something while playing. */
    struct KnownOption
    {
        const char* name;
        bool takesValue;
        bool needsPlay;
    };

    constexpr KnownOption knownOptions[] = {
        { "--describe", false, false },     { "--rate", true, false },          { "--block", true, false },
        { "--load-state", true, false },    { "--load-plugin-state", true, false },
        { "--play-bars", true, false },     { "--bpm", true, true },            { "--start-ppq", true, true },
        { "--stopped", false, true },       { "--stop-at-sample", true, true }, { "--inject-note", true, true },
        { "--ppq-rounding", true, true },   { "--ppq-jitter", true, true },     { "--loop-bars", true, true },
        { "--loop-uncut", false, true },    { "--loop-whole-samples", false, true },
        { "--tempo-ramp", true, true },     { "--tempo-jump", true, true },     { "--ramp-start-tempo", false, true },
        { "--ramp-evenly-in-time", false, true },
        { "--locate", true, true },
        { "--write-midi", true, true },     { "--audio-check", false, false },  { "--idle-ms", true, false },
        { "--print-state", false, false },  { "--save-state", true, false },    { "--snapshot", true, false },
        { "--editor-size", true, false },   { "--reopen-editor", false, false }, { "--trace", true, false },
        { "--editor-idle-ms", true, false },
    };

    /** Refuses arguments the host does not know, values where none belongs,
        missing values, and options of a run without --play-bars. */
    bool checkArguments (const juce::ArgumentList& args)
    {
        for (int i = 1; i < args.size(); ++i)
        {
            const auto text = args[i].text;
            const auto name = text.upToFirstOccurrenceOf ("=", false, false);
            const auto* known = std::find_if (std::begin (knownOptions), std::end (knownOptions),
                                              [&] (const KnownOption& o) { return name == o.name; });
            if (! text.startsWith ("--") || known == std::end (knownOptions))
            {
                say ("ERROR: " + text + ": unknown option (the options are listed at the top of tools/host/HostMain.cpp)");
                return false;
            }

            const auto value = text.fromFirstOccurrenceOf ("=", false, false);
            if (known->takesValue && value.isEmpty())
                return refuse (name, value, "a value");
            if (! known->takesValue && text.contains ("="))
            {
                say ("ERROR: " + text + ": " + name + " takes no value");
                return false;
            }
            if (known->needsPlay && ! args.containsOption ("--play-bars"))
            {
                say ("ERROR: " + text + ": only applies to a run, with --play-bars");
                return false;
            }
        }
        return true;
    }

    /** What the command line asks for, every value checked. */
    struct Settings
    {
        double rate = 48000.0;
        int block = 512;
        HeadlessHost::PlayOptions play;
        int idleMs = 0;
        HeadlessHost::EditorOptions editor;
        juce::String trace { "swingloom-trace.log" };
    };

    bool readSettings (const juce::ArgumentList& args, Settings& settings)
    {
        auto& play = settings.play;
        if (! readWholeNumber (args, "--rate", 8000, 384000, "a whole number of samples per second from 8000 to 384000",
                               settings.rate)
            || ! readWholeNumber (args, "--block", 1, 65536, "a whole number of samples from 1 to 65536", settings.block)
            || ! readDecimalNumber (args, "--play-bars", 0.01, 1000.0, "a number of bars from 0.01 to 1000", play.bars)
            || ! readDecimalNumber (args, "--bpm", 1.0, 999.0, "a tempo from 1 to 999 BPM", play.bpm)
            || ! readDecimalNumber (args, "--start-ppq", -1000000.0, 1000000.0,
                                    "a position from -1000000 to 1000000 quarter notes", play.startPpq)
            || ! readWholeNumber (args, "--idle-ms", 0, 600000, "a whole number of milliseconds from 0 to 600000",
                                  settings.idleMs)
            || ! readTransportOptions (args, play))
            return false;

        play.sampleRate = settings.rate;
        play.blockSize = settings.block;
        play.playing = ! args.containsOption ("--stopped");
        if (! readTempoOptions (args, play))
            return false;

        // Samples of the run: each must lie inside it, or it would never happen.
        const auto total = play.totalSamples();
        const auto lastSample = (int) juce::jmin<juce::int64> (total - 1, 999999999);
        const juce::String insideTheRun = "a sample of the run, from 0 to " + juce::String (lastSample);
        if (! readWholeNumber (args, "--stop-at-sample", 0, lastSample, insideTheRun.toRawUTF8(), play.stopAtSample))
            return false;
        for (const auto& argument : args.arguments)
        {
            if (! argument.text.startsWith ("--locate="))
                continue;
            const auto value = argument.text.fromFirstOccurrenceOf ("=", false, false);
            const auto quarter = decimalNumber (value.upToFirstOccurrenceOf ("@", false, false), -1000000.0, 1000000.0);
            const auto sample = wholeNumber (value.fromFirstOccurrenceOf ("@", false, false), 0, lastSample);
            if (! value.contains ("@") || ! quarter.has_value() || ! sample.has_value())
                return refuse ("--locate", value, ("PPQ@SAMPLE, a position from -1000000 to 1000000 quarter notes and "
                                                   + insideTheRun).toRawUTF8());
            play.locates.push_back ({ *quarter, *sample });
        }
        for (const auto& argument : args.arguments)
        {
            if (! argument.text.startsWith ("--inject-note="))
                continue;
            const auto value = argument.text.fromFirstOccurrenceOf ("=", false, false);
            const auto sample = wholeNumber (value, 0, lastSample);
            if (! sample.has_value())
                return refuse ("--inject-note", value, insideTheRun.toRawUTF8());
            play.injectedNotes.add (*sample);
        }

        auto& editor = settings.editor;
        editor.reopen = args.containsOption ("--reopen-editor");
        if (! readWholeNumber (args, "--editor-idle-ms", 1, 600000, "a whole number of milliseconds from 1 to 600000",
                               editor.idleMs))
            return false;
        if (args.containsOption ("--editor-size"))
        {
            const auto value = option (args, "--editor-size");
            const auto width = wholeNumber (value.upToFirstOccurrenceOf ("x", false, false), 1, 10000);
            const auto height = wholeNumber (value.fromFirstOccurrenceOf ("x", false, false), 1, 10000);
            if (! value.contains ("x") || ! width.has_value() || ! height.has_value())
                return refuse ("--editor-size", value, "WxH, each a whole number of pixels from 1 to 10000");
            editor.size = juce::Point<int> (*width, *height);
        }
        if (! args.containsOption ("--snapshot") && (editor.size.has_value() || editor.reopen || editor.idleMs > 0))
        {
            say ("ERROR: --editor-size, --reopen-editor and --editor-idle-ms need --snapshot");
            return false;
        }

        if (args.containsOption ("--trace"))
            settings.trace = option (args, "--trace");
        return true;
    }

    /** A path from the command line, relative to the working folder. */
    juce::File fileOption (const juce::ArgumentList& args, const juce::String& name)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (option (args, name));
    }

    int finish (bool ok, const juce::String& traceWhere)
    {
        say ("TRACE " + traceWhere);
        say (juce::String ("DONE ") + (ok ? "ok" : "failed"));
        return ok ? 0 : 1;
    }
}

int main (int argc, char* argv[])
{
    juce::ArgumentList args (argc, argv);
    if (args.size() < 1 || args[0].text.startsWith ("--"))
    {
        say ("usage: swingloom-host <bundle.vst3> [--describe] [--play-bars=N] [--bpm=X] ... [--trace=FILE|-]");
        return 2;
    }

    Settings settings;
    if (! checkArguments (args) || ! readSettings (args, settings))
        return 2;

    // From here the plug-in's trace goes to its file; the facts stay here.
    juce::String traceWhere = "standard output";
    if (settings.trace != "-")
    {
        const auto traceFile = juce::File::getCurrentWorkingDirectory().getChildFile (settings.trace);
        if (! sendTraceTo (traceFile))
        {
            refuse ("--trace", settings.trace, "a file that can be written");
            return 2;
        }
        traceWhere = traceFile.getFullPathName();
    }

    const bool wantsEditor = args.containsOption ("--snapshot");
    if (wantsEditor)
        prepareXlib();

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (args[0].text));
    HeadlessHost host;
    if (! host.load (bundle, settings.rate, settings.block))
        return finish (false, traceWhere);

    // Every step asked for runs; the run is ok only when each of them worked.
    bool ok = true;

    if (args.containsOption ("--load-state"))
        ok = host.loadState (fileOption (args, "--load-state")) && ok;

    if (args.containsOption ("--load-plugin-state"))
        ok = host.loadPluginState (fileOption (args, "--load-plugin-state")) && ok;

    if (args.containsOption ("--describe"))
        ok = host.describe (bundle) && ok;

    if (args.containsOption ("--audio-check"))
        ok = host.checkAudioPassThrough (settings.rate, settings.block) && ok;

    if (args.containsOption ("--play-bars"))
    {
        if (args.containsOption ("--write-midi"))
            settings.play.midiFile = fileOption (args, "--write-midi");
        ok = host.play (settings.play) && ok;
    }

    if (args.containsOption ("--idle-ms"))
        host.idle (settings.idleMs);

    if (args.containsOption ("--print-state"))
        ok = host.printPluginStateXml() && ok;

    if (args.containsOption ("--save-state"))
        ok = host.saveState (fileOption (args, "--save-state")) && ok;

    if (wantsEditor)
    {
        settings.editor.png = fileOption (args, "--snapshot");
        ok = host.snapshotEditor (settings.editor) && ok;
    }

    return finish (ok, traceWhere);
}
