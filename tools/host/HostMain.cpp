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
//     --write-midi=FILE        write the returned events to a standard MIDI file
//     --audio-check            feed a stereo signal and report how the output differs
//     --idle-ms=N              after playing, run the message loop for N ms (delayed calls)
//     --print-state            print the plug-in's own state XML
//     --save-state=FILE        save the plug-in state; waits up to 3 s for it, fails if it stays empty
//     --snapshot=FILE.png      open the editor (needs an X display) and save a PNG
//
// Everything it learns is printed as one line per fact, e.g.
// "EVENT 6000 note-on note=36 channel=1 velocity=101".

#include "HeadlessHost.h"

#include "X11Support.h"

namespace
{
    juce::String option (const juce::ArgumentList& args, const juce::String& name, const juce::String& fallback = {})
    {
        return args.containsOption (name) ? args.getValueForOption (name) : fallback;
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

    const bool wantsEditor = args.containsOption ("--snapshot");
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
        HeadlessHost::PlayOptions play;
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
        ok = host.snapshotEditor (fileOption (args, "--snapshot")) && ok;

    std::printf ("DONE %s\n", ok ? "ok" : "failed");
    std::fflush (stdout);
    return ok ? 0 : 1;
}
