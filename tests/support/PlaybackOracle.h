#pragma once

// A host with an ideal model of its transport, the playback it drives, and the
// notes that playback owes it. Shared by the playback oracle test and the
// playback fuzz target, so no gtest here.
//
// The host: a tempo map (steady stretches, jumps at any position, ramps even
// per quarter note or in time), a loop whose points it keeps as positions or in whole samples and
// whose end it may or may not cut its blocks at, a song position it reports
// rounded to a grid of the quarter note and jittered by some samples, a sample
// position that JUCE's VST3 wrapper clamps at 0 in pre-roll, and blocks of any
// sizes. Playback is the timeline and the frozen groove as processBlock drives
// them. The check: every sixteenth note the host plays through sounds once,
// within a tolerance of the sample its tempo map puts it on, no other note
// sounds, and no note is cut shorter than the renderer makes it except by the
// next note. The departures it allows are listed at run().

#include "model/GrooveTemplate.h"
#include "model/PendingNoteOffs.h"
#include "model/PlaybackGroove.h"
#include "processor/PlaybackTimeline.h"
#include "simhost/SimulatedHost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace swingloom::oracle
{
    using sim::HostBehaviour;
    using sim::SimulatedHost;
    using sim::TempoMap;

    /** One block the host handed playback: where it lies in the run, and what
        the host reported for it, as processBlock reads it. */
    struct HostBlock
    {
        PlaybackTimeline::HostPosition position;
        int numSamples = 0;
        juce::int64 firstSample = 0; // counted from the start of the run
        bool playing = true;
    };

    inline HostBlock toHostBlock (const SimulatedHost::Report& report)
    {
        HostBlock block;
        block.numSamples = report.numSamples;
        block.firstSample = report.runSample;
        block.playing = report.playing;
        auto& host = block.position;
        host.bpm = report.bpm;
        host.sampleRate = report.sampleRate;
        if (report.ppq.has_value())
            host.positionInSixteenths = 4.0 * *report.ppq;
        host.timeInSamples = report.timeInSamples;
        if (report.loop.has_value())
            host.loop = PlaybackTimeline::Loop { 4.0 * report.loop->first, 4.0 * report.loop->second };
        return block;
    }

    /** What a run plays its host through, block by block: the notes it
        hands back, at their samples of the run. */
    class Player
    {
    public:
        virtual ~Player() = default;

        /** A playing block of numSamples, firstSample counted from the run's start. */
        virtual void play (const PlaybackTimeline::HostPosition& host, int numSamples, juce::int64 firstSample) = 0;
        /** A block in which the transport stands. */
        virtual void stop (const PlaybackTimeline::HostPosition& host, int numSamples, juce::int64 firstSample) = 0;

        struct Note
        {
            juce::int64 noteOn;
            juce::int64 noteOff;
            int velocity;
        };
        std::vector<Note> notes;
        struct Start
        {
            double position, playFrom;
            bool relocated;
            double bpm; // the tempo the block played at
        };
        /** Where each block started, where the player tells. */
        std::vector<Start> starts;
        /** A note-on while the note sounded, or a note-off of none. */
        bool malformed = false;

    protected:
        /** Takes the notes of a block the player handed back. */
        void collect (const juce::MidiBuffer& buffer, juce::int64 firstSample)
        {
            for (const auto metadata : buffer)
            {
                const auto message = metadata.getMessage();
                const auto at = firstSample + metadata.samplePosition;
                if (message.isNoteOn())
                {
                    malformed = malformed || sounding;
                    notes.push_back ({ at, -1, message.getVelocity() });
                    sounding = true;
                }
                else if (message.isNoteOff())
                {
                    malformed = malformed || ! sounding;
                    if (sounding)
                        notes.back().noteOff = at;
                    sounding = false;
                }
            }
        }

    private:
        bool sounding = false;
    };

    /** Playback as processBlock drives it: the timeline, then the frozen groove
        rendered into a MIDI buffer, a relocation ending what sounds. */
    class Playback final : public Player
    {
    public:
        explicit Playback (const PlaybackGroove& g) : groove (g) { buffer.ensureSize (64 * 1024); }

        void play (const PlaybackTimeline::HostPosition& host, int numSamples, juce::int64 firstSample) override
        {
            const auto block = timeline.advance (host, numSamples);
            starts.push_back ({ block.playback.spans[0].position, block.playback.spans[0].playFrom, block.relocated, block.bpm });
            if (block.relocated)
                pending.endSoundingNotesAtNextBlock();
            groove.render (buffer, numSamples, block.bpm, host.sampleRate, block.playback, groove.getActiveSteps(), pending);
            collect (buffer, firstSample);
        }

        /** The transport stops: what sounds ends at firstSample. */
        void stop (const PlaybackTimeline::HostPosition&, int, juce::int64 firstSample) override
        {
            timeline.stop();
            starts.push_back ({ 0.0, 0.0, false, 0.0 });
            buffer.clear();
            pending.flush (buffer, 0);
            collect (buffer, firstSample);
        }

    private:
        const PlaybackGroove& groove;
        PlaybackTimeline timeline;
        PendingNoteOffs pending;
        juce::MidiBuffer buffer;
    };

    /** The groove the oracle plays: 64 sixteenths, each sounding, each with a
        velocity of its own, so a note tells which step it is. */
    constexpr int grooveSteps = 64;
    /** How much slower than the host reports playback may play a block it knows nothing better of. */
    constexpr double maxTempoRatioOfPlayback = PlaybackTimeline::maxTempoRatio;
    inline int velocityOfStep (juce::int64 sixteenth)
    {
        return 40 + (int) (((sixteenth % grooveSteps) + grooveSteps) % grooveSteps);
    }

    inline std::unique_ptr<PlaybackGroove> makeGroove()
    {
        GrooveTemplate groove;
        groove.numSteps = 16;
        groove.numBars = 4;
        groove.activeStepCount = grooveSteps;
        groove.stepVelocities.resize (grooveSteps);
        groove.stepTimings.assign (grooveSteps, 0.0f);
        for (int i = 0; i < grooveSteps; ++i)
            groove.stepVelocities[(size_t) i] = ((float) velocityOfStep (i) + 0.5f) / 127.0f;
        return std::make_unique<PlaybackGroove> (groove);
    }

    /** What a run played against what it owed. */
    struct Verdict
    {
        int expected = 0, missing = 0, extra = 0, cut = 0;
        /** Notes still sounding once the transport stood. */
        int hanging = 0;
        bool malformed = false;
        /** The note that sounded furthest from its step's sample, of those
            counted: how far (negative: early), and which step. */
        double worstOff = 0.0;
        juce::int64 worstStep = 0;
        /** Counted notes that sounded more than a millisecond from their step's sample. */
        int overMillisecond = 0;
        std::string firstFault;
        /** When run was asked to trace: every block, note and owed step. */
        std::string trace;

        bool passed() const { return missing == 0 && extra == 0 && cut == 0 && hanging == 0 && ! malformed; }
    };

    /** Plays a run of the host and checks every note.

        A step is owed when the host's song time passes its sixteenth (inside
        the loop, before the loop's end as the host reports it), on the sample
        whose song time holds it (the first sample of a pass for a pass's first
        step). It must sound once, with its own velocity, within `tolerance`
        samples: a sample and a half for rounding to whole samples, plus the
        jitter, plus half the rounding grid at the slowest tempo, so that a
        course that took a jittered or rounded report may keep its offset.
        A pass's first step, where a host without jitter ends its blocks at
        the loop's end, sounds no earlier than the block that begins the pass.
        Along a ramp whose start tempo the host reports for every block, and
        on the step after it, a step may also lie a millisecond off: the host
        tells its tempo only by how far it moves. With `settled`, a step owed
        a beat or more after the tempo last changed, the host last wrapped or
        located, and away from a ramp, must lie within so many samples: the
        host's reports have shown where it is by then.

        Allowed departures, each once per step (a second note is extra):
        - a step owed after the tempo changes inside a block (a jump or ramp
          inside it, or a loop's seam at which the tempo map changes) may sound
          where the block's own tempo put it, from the host's report at the
          block's first sample, when that lies inside the block: JUCE gives a
          plug-in one tempo per block; so may a step owed in the block that
          starts play inside a ramp whose start tempo the host reports (its
          one report tells no other tempo), where no earlier block played
          through the place and a host with a sample position showed it;
        - for the same reason, a step the block's own tempo left for later may
          sound on the first sample of the next block;
        - after a block in which the tempo ramped, the next block's notes may
          lie off the map by as much as the block ended off it at its own
          tempo: where a ramp turns inside a block, the host lies beyond both
          the old and the new tempo's course;
        - a block in which, or at whose end, the loop of a host that reports a
          ramp's start tempo and gives no sample position wraps while the
          tempo changes, or in which the tempo went beyond both the one
          reported for it and the one reported for the next: no report shows
          where the host went, so the next block may count as a relocation.
          Steps owed in the two blocks may be missing, may sound twice
          (before the relocation and again after it), and notes sounding
          there may end at the relocation;
        - the first report may be off by its rounding or jitter, so steps
          owed within the tolerance of the run's start may be missing, and a
          step due within it before a relocation may sound on its first
          samples; so may one due within it after where the transport stood
          sound in the samples before it stood;
        - a host that rounds and jitters its reports: in the four blocks from
          a relocation, before four reports show how far off it puts them,
          two cannot tell its jitter from a ramp reported at its start tempo,
          and a step may lie further off by as far as twice the jitter
          carries over the part of its block before it;
        - steps owed within the last block and the tolerance of the run's end
          may be missing, and notes there are not counted.
        A note lasts 0.9 of a step at its block's tempo where it ends in that
        block, and else 0.9 of a sixteenth of the song past its step (see
        below for the slack); it may be shorter only when the next note
        starts where it ends, the transport stopped or the host located. No
        note sounds on once the transport stands, nor past a locate longer
        than a note lasts at the slowest tempo playback may take. */
    inline Verdict run (const HostBehaviour& behaviour, Player& playback, bool trace = false, std::optional<double> settled = std::nullopt)
    {
        SimulatedHost host (behaviour);
        std::vector<HostBlock> blocks;
        while (host.playing())
        {
            const auto block = toHostBlock (host.nextBlock());
            if (block.playing)
                playback.play (block.position, block.numSamples, block.firstSample);
            else
                playback.stop (block.position, block.numSamples, block.firstSample);
            blocks.push_back (block);
        }
        const auto end = blocks.empty() ? 0 : blocks.back().firstSample + blocks.back().numSamples;
        playback.stop (blocks.empty() ? PlaybackTimeline::HostPosition {} : blocks.back().position, 1, end);

        const auto& map = host.tempoMap();
        const double rate = behaviour.sampleRate;
        const double slowestSamplesPerQuarter = rate * 60.0 / map.slowestBpm();
        // A host that reports a ramp's start tempo tells playback its tempo
        // only by how far it moves: along a ramp, a step may lie a millisecond
        // off (the tempo changes from one block to the next).
        const bool reportsOwnTempo = ! behaviour.reportsRampStartTempo;
        const double tolerance = 1.5 + behaviour.jitterSamples
                               + (behaviour.ppqRounding > 0 ? 0.5 * slowestSamplesPerQuarter / behaviour.ppqRounding : 0.0);
        const double alongARamp = reportsOwnTempo ? 0.0 : 0.001 * rate;
        const auto lastBlock = blocks.empty() ? 0 : blocks.back().numSamples;
        const double countedUntil = (double) end - lastBlock - tolerance;
        // The course starts at the host's first report, which may be off by its jitter or rounding.
        const double countedFrom = behaviour.jitterSamples > 0.0 || behaviour.ppqRounding > 0 ? tolerance : 0.0;

        // Which block holds an output sample.
        const auto blockAt = [&] (juce::int64 sample) -> size_t
        {
            const auto after = std::upper_bound (blocks.begin(), blocks.end(), sample,
                                                 [] (juce::int64 s, const HostBlock& r) { return s < r.firstSample; });
            return (size_t) std::max<std::ptrdiff_t> (0, (after - blocks.begin()) - 1);
        };

        // The tempo at each block's first sample: the one reported, or where
        // the host reports a ramp's start tempo, the map's.
        std::vector<double> blockBpm;
        for (const auto& block : blocks)
        {
            const auto songTime = host.songTimeAt ((double) block.firstSample);
            blockBpm.push_back (reportsOwnTempo || ! songTime.has_value() ? block.position.bpm : map.bpmAt (*songTime));
        }

        // A block whose tempo is not one throughout: the tempo at its last
        // sample, or after a wrap inside it, differs from the one at its first.
        std::vector<bool> tempoChangesInside (blocks.size(), false);
        for (const auto& stretch : host.stretches())
        {
            if (stretch.numSamples == 0)
                continue;
            const auto b = blockAt (stretch.runSample);
            const double reported = blockBpm[b];
            for (const double at : { stretch.songTime, stretch.songTime + (double) stretch.numSamples - 1.0 })
                if (std::abs (map.bpmAt (at) - reported) > 1.0e-9 * reported)
                    tempoChangesInside[b] = true;
        }

        // How far the host ended a block from where the block's own tempo put
        // it, in samples: after a ramp that turned inside it (faster or slower
        // than both the tempos reported at its ends), the next block may
        // start that far from the host.
        std::vector<double> drift (blocks.size(), 0.0);
        std::vector<double> wrappedDrift (blocks.size(), 0.0); // as far, up to the wrap, where the loop wraps inside it
        {
            std::vector<int> stretchesIn (blocks.size(), 0);
            for (const auto& stretch : host.stretches())
                if (stretch.numSamples > 0)
                    ++stretchesIn[blockAt (stretch.runSample)];
            for (const auto& stretch : host.stretches())
            {
                const auto b = blockAt (stretch.runSample);
                if (stretch.numSamples == 0 || stretch.runSample != blocks[b].firstSample || ! tempoChangesInside[b])
                    continue;
                const auto& block = blocks[b];
                const double endSong = stretch.songTime + (double) stretch.numSamples;
                const double atOwnTempo = *block.position.positionInSixteenths / 4.0
                                        + (double) stretch.numSamples * blockBpm[b] / (60.0 * rate);
                const double off = std::abs (map.quarterAt (endSong) - atOwnTempo) * 60.0 * rate / map.bpmAt (endSong);
                (stretchesIn[b] == 1 ? drift : wrappedDrift)[b] = off;
            }
        }

        // A block in which the host's loop wraps, or at whose end it does,
        // where the host reports a ramp's start tempo and gives no sample
        // position: no report shows the tempo it wrapped at, so the next
        // block may find the host where the course could not be. (A host that
        // reports its own tempo shows where it wrapped, and one whose clock
        // runs on shows that it played on: there a relocation at a seam is a
        // fault.)
        std::vector<std::pair<double, double>> blind; // from the block's start to the end of the next
        for (const auto& stretch : host.stretches())
        {
            if (reportsOwnTempo || behaviour.givesSamplePosition || ! stretch.beginsPass || stretch.runSample == 0)
                continue;
            const auto b = blockAt (stretch.runSample - 1);
            if (tempoChangesInside[b])
                blind.push_back ({ (double) blocks[b].firstSample,
                                   b + 1 < blocks.size() ? (double) (blocks[b + 1].firstSample + blocks[b + 1].numSamples)
                                                         : (double) end });
        }
        // A block in which the tempo went beyond both the tempo reported for
        // it and the one reported for the next (a jump and back, or a ramp
        // that turns): no report shows where the host went.
        for (const auto& stretch : host.stretches())
        {
            const auto b = blockAt (stretch.runSample);
            if (stretch.numSamples == 0 || b + 1 >= blocks.size())
                continue;
            const double low = std::min (blockBpm[b], blockBpm[b + 1]);
            const double high = std::max (blockBpm[b], blockBpm[b + 1]);
            for (int i = 0; i <= 16; ++i)
            {
                const double bpm = map.bpmAt (stretch.songTime + (double) (stretch.numSamples - 1) * i / 16.0);
                if (bpm > high * 1.01 || bpm < low / 1.01)
                {
                    blind.push_back ({ (double) blocks[b].firstSample,
                                       (double) (blocks[b + 1].firstSample + blocks[b + 1].numSamples) });
                    break;
                }
            }
        }
        const auto isBlind = [&] (double sample)
        {
            return std::any_of (blind.begin(), blind.end(), [&] (const auto& r) { return sample >= r.first && sample < r.second; });
        };

        // How many blocks each lies after the last relocation (or the run's start).
        std::vector<int> sinceRelocation (blocks.size(), 0);
        for (const auto& stretch : host.stretches())
            if (stretch.afterRelocation && stretch.numSamples > 0)
                sinceRelocation[blockAt (stretch.runSample)] = -1;
        for (size_t b = 1; b < blocks.size(); ++b)
            if (sinceRelocation[b] == 0)
                sinceRelocation[b] = sinceRelocation[b - 1] + 1;
        for (auto& n : sinceRelocation)
            n = std::max (0, n);

        struct Owed
        {
            juce::int64 sixteenth;
            double sample;
            std::vector<std::pair<double, double>> allowed;
        };
        // Where the transport stood: the run sample, and the song's sample
        // the host stood at. A report rounds where the host is: a step due
        // within the tolerance after it may sound in the samples before.
        std::vector<std::pair<double, double>> stands;
        for (size_t b = 1; b < blocks.size(); ++b)
            if (blocks[b - 1].playing && ! blocks[b].playing)
                if (const auto songTime = host.songTimeAt ((double) blocks[b].firstSample - 1.0))
                    stands.push_back ({ (double) blocks[b].firstSample, *songTime + 1.0 });

        std::vector<Owed> owed;
        const auto loop = host.reportedLoop();
        const auto loopSamples = host.loopInSamples();
        double settlesFrom = 0.0; // the quarter note at which the host last wrapped or located
        for (const auto& stretch : host.stretches())
        {
            if (stretch.beginsPass || stretch.afterRelocation)
                settlesFrom = map.quarterAt (stretch.songTime);
            // A pass holds the steps from a sample before the loop's start to a
            // sample before its end, as the host reports them: a loop kept in
            // whole samples lies a fraction of a sample off the beat it was set on.
            const double passFrom = loop.has_value() ? map.sampleAt (loop->first) - 1.0 : 0.0;
            const double passUntil = loop.has_value() ? map.sampleAt (loop->second) - 1.0 : 0.0;
            const double from = stretch.beginsPass ? std::min (stretch.songTime, passFrom) : stretch.songTime;
            const double until = stretch.songTime + (double) stretch.numSamples;
            if (until <= from)
                continue;
            const bool insideLoop = loop.has_value() && loopSamples.has_value() && stretch.songTime < loopSamples->second;
            for (auto k = (juce::int64) std::ceil (4.0 * map.quarterAt (from) - 1.0e-9);; ++k)
            {
                const double due = map.sampleAt ((double) k / 4.0);
                if (due >= until - 1.0e-9)
                    break;
                if (due < from - 1.0e-6 || (insideLoop && due >= passUntil - 1.0e-6) || (stretch.beginsPass && due < passFrom - 1.0e-6))
                    continue;
                Owed step { k, (double) stretch.runSample + std::floor (std::max (0.0, due - stretch.songTime) + 1.0e-6), {} };
                const auto b = blockAt (stretch.runSample);
                const double stepBefore = map.sampleAt ((double) (k - 1) / 4.0);
                const bool ramps = map.rampsAt (due) || map.rampsAt (stepBefore);
                const bool hasSettled = settled.has_value() && ! ramps
                                     && (double) k / 4.0 >= std::max (settlesFrom, map.pointQuarterAt (due)) + 1.0;
                const double own = hasSettled ? std::min (tolerance, *settled) : tolerance + (ramps ? alongARamp : 0.0);
                // A host that rounds and jitters its reports: until four of
                // them have shown how far off they lie, two cannot tell its
                // jitter from a ramp reported at its start tempo (Ardour's),
                // and the tempo through two of them a block apart carries
                // their jitter, each way, as far into the block as the step lies.
                const bool jitterUnshown = behaviour.jitterSamples > 0.0 && behaviour.ppqRounding > 0 && sinceRelocation[b] < 4;
                const double intoBlock = std::min (1.0, (step.sample - (double) blocks[b].firstSample) / (double) blocks[b].numSamples);
                const double widened = own + (b > 0 ? drift[b - 1] : 0.0) + (jitterUnshown ? 2.0 * behaviour.jitterSamples * intoBlock : 0.0);
                // A host that ends its blocks at the loop's end and reports
                // without jitter shows where the pass begins: its first step
                // sounds in the block that begins it, not in the pass before.
                const bool beginsCutPass = stretch.beginsPass && behaviour.cutsAtLoopEnd && behaviour.jitterSamples == 0.0
                                        && step.sample == (double) stretch.runSample;
                // Where the host wraps inside a block, playback cannot tell
                // it from one that ends its block there closer than the
                // rounding of its reports shows where it is: the pass's first
                // step may wait for the next block, up to a rounding step late.
                const bool beginsUncutPass = stretch.beginsPass && ! behaviour.cutsAtLoopEnd && behaviour.ppqRounding > 0
                                          && step.sample == (double) stretch.runSample;
                const double roundingStep = beginsUncutPass ? slowestSamplesPerQuarter / behaviour.ppqRounding : 0.0;
                step.allowed.push_back ({ beginsCutPass ? step.sample : step.sample - widened, step.sample + widened + roundingStep });
                // Where the transport starts again where it stood.
                for (const auto& [stoodAt, songTime] : stands)
                    if (stretch.afterRelocation && std::abs (stretch.songTime - songTime) < 1.0 && due < songTime + tolerance)
                        step.allowed.push_back ({ stoodAt - tolerance, stoodAt });
                owed.push_back (step);
            }
        }

        // Whether the host played through the song's samples from..until
        // in the blocks playback keeps the reports of before a stretch: a
        // host that gives its sample position has shown how the song runs there.
        const auto playedBefore = [&] (const SimulatedHost::Stretch& before, double from, double until)
        {
            const auto kept = blockAt (before.runSample);
            for (bool extended = true; extended && from < until;)
            {
                extended = false;
                for (const auto* s = host.stretches().data(); s != &before; ++s)
                    if (blockAt (s->runSample) + PlaybackTimeline::maxReports > kept && s->songTime <= from
                        && s->songTime + (double) s->numSamples > from)
                        from = s->songTime + (double) s->numSamples, extended = true;
            }
            return behaviour.givesSamplePosition && from >= until;
        };

        // A block that starts play inside a ramp whose start tempo the host
        // reports, where it did not play before: its report is the only one,
        // so it plays at that tempo.
        std::vector<bool> startsInsideARamp (blocks.size(), false);
        for (const auto& stretch : host.stretches())
        {
            const double block = (double) blocks[blockAt (stretch.runSample)].numSamples;
            if (! reportsOwnTempo && stretch.afterRelocation && stretch.numSamples > 0 && map.rampsAt (stretch.songTime)
                && ! playedBefore (stretch, stretch.songTime - block, stretch.songTime + 2.0 * block))
                startsInsideARamp[blockAt (stretch.runSample)] = true;
        }

        // The departures a block's one tempo allows, to the steps owed from its
        // first sample on.
        for (size_t c = 0; c < blocks.size(); ++c)
        {
            // Else a host that reports a ramp's start tempo gives playback no
            // tempo of its own to keep to inside a ramp: the millisecond in
            // the tolerance is all.
            const auto& block = blocks[c];
            const auto songTime = host.songTimeAt ((double) block.firstSample);
            const bool reportsItsTempo = reportsOwnTempo || (songTime.has_value() && ! map.rampsAt (*songTime));
            if (! (tempoChangesInside[c] && reportsItsTempo) && ! startsInsideARamp[c])
                continue;
            const double samplesPerSixteenth = rate * 15.0 / block.position.bpm;
            const double position = *block.position.positionInSixteenths;
            const double blockStart = (double) block.firstSample, blockEnd = blockStart + block.numSamples;
            const auto& reportedLoop = block.position.loop;
            auto first = std::lower_bound (owed.begin(), owed.end(), blockStart - tolerance,
                                           [] (const Owed& o, double s) { return o.sample < s; });
            for (auto step = first; step != owed.end(); ++step)
            {
                double offset = ((double) step->sixteenth - position) * samplesPerSixteenth;
                if (reportedLoop.has_value() && position <= reportedLoop->end
                    && ((double) step->sixteenth < position || step->sample >= blockEnd))
                {
                    // At the block's tempo the course wraps where it reaches the loop's end,
                    // on the block's first sample when the report lies on it.
                    const double toEnd = (reportedLoop->end - position) * samplesPerSixteenth;
                    if ((double) step->sixteenth < position)
                        offset = std::ceil (toEnd - 1.0e-6) + ((double) step->sixteenth - reportedLoop->start) * samplesPerSixteenth;
                }
                const double atBlockTempo = blockStart + std::floor (offset + 1.0e-6);
                if (step->sample > blockEnd + tolerance && atBlockTempo > blockEnd + tolerance)
                    break;
                // Counted from the block's report, which lies off the course by
                // up to its own rounding and jitter.
                if (atBlockTempo < blockEnd)
                    step->allowed.push_back ({ atBlockTempo - 2.0 * tolerance, atBlockTempo + 2.0 * tolerance });
                else if (step->sample < blockEnd + tolerance)
                    step->allowed.push_back ({ blockEnd - tolerance, blockEnd + tolerance });
            }
        }

        Verdict verdict;
        verdict.malformed = playback.malformed;
        if (playback.malformed)
            verdict.firstFault = "a note-on while the note sounded, or a note-off of none";
        const auto& notes = playback.notes;
        std::vector<bool> matched (notes.size(), false);
        std::vector<juce::int64> sixteenthOf (notes.size(), 0); // of the step a matched note plays,
        std::vector<double> dueAt (notes.size(), 0.0);           // and where it was owed
        const auto fault = [&] (const std::string& what)
        {
            if (verdict.firstFault.empty())
                verdict.firstFault = what;
        };

        for (const auto& step : owed)
        {
            const bool counted = step.sample < countedUntil && step.sample >= countedFrom && ! isBlind (step.sample);
            verdict.expected += counted ? 1 : 0;
            std::optional<size_t> best;
            double bestDistance = 0.0;
            for (const auto& [low, high] : step.allowed)
            {
                auto i = (size_t) (std::lower_bound (notes.begin(), notes.end(), low,
                                                     [] (const Player::Note& n, double s) { return (double) n.noteOn < s; })
                                   - notes.begin());
                for (; i < notes.size() && (double) notes[i].noteOn <= high; ++i)
                {
                    if (matched[i] || notes[i].velocity != velocityOfStep (step.sixteenth))
                        continue;
                    const double distance = std::abs ((double) notes[i].noteOn - step.sample);
                    if (! best.has_value() || distance < bestDistance)
                        best = i, bestDistance = distance;
                }
            }
            if (best.has_value())
            {
                matched[*best] = true;
                sixteenthOf[*best] = step.sixteenth;
                dueAt[*best] = step.sample;
                const double off = (double) notes[*best].noteOn - step.sample;
                if (counted && std::abs (off) > std::abs (verdict.worstOff))
                    verdict.worstOff = off, verdict.worstStep = step.sixteenth;
                verdict.overMillisecond += counted && std::abs (off) > 0.001 * behaviour.sampleRate ? 1 : 0;
            }
            else if (counted)
            {
                ++verdict.missing;
                fault ("step " + std::to_string (step.sixteenth) + " owed at sample " + std::to_string ((juce::int64) step.sample)
                       + " did not sound");
            }
        }

        // A note in a blind stretch of a step owed in it: the relocation the
        // stretch may count as plays again what sounded before it.
        const auto repeatsBlindStep = [&] (const Player::Note& note)
        {
            return std::any_of (blind.begin(), blind.end(), [&] (const auto& r)
            {
                return (double) note.noteOn >= r.first && (double) note.noteOn < r.second
                    && std::any_of (owed.begin(), owed.end(), [&] (const Owed& o)
                                    { return o.sample >= r.first && o.sample < r.second && velocityOfStep (o.sixteenth) == note.velocity; });
            });
        };

        // A note on a relocation's first samples of a step due within the
        // rounding or jitter before it: the report there may put the host
        // before it.
        const auto justBeforeARelocation = [&] (const Player::Note& note)
        {
            return std::any_of (host.stretches().begin(), host.stretches().end(), [&] (const auto& stretch)
            {
                if (! stretch.afterRelocation || (double) note.noteOn > (double) stretch.runSample + tolerance
                    || note.noteOn < stretch.runSample)
                    return false;
                const double quarter = map.quarterAt (stretch.songTime - tolerance);
                const auto step = (juce::int64) std::ceil (4.0 * quarter - 1.0e-9);
                return velocityOfStep (step) == note.velocity && map.sampleAt ((double) step / 4.0) < stretch.songTime;
            });
        };

        // A note in the samples before the transport stood, of a step due
        // within the tolerance after where it stood.
        const auto justBeforeAStop = [&] (const Player::Note& note)
        {
            return std::any_of (stands.begin(), stands.end(), [&] (const auto& stand)
            {
                const auto step = (juce::int64) std::ceil (4.0 * map.quarterAt (stand.second) - 1.0e-9);
                return (double) note.noteOn >= stand.first - tolerance && (double) note.noteOn < stand.first
                    && velocityOfStep (step) == note.velocity && map.sampleAt ((double) step / 4.0) < stand.second + tolerance;
            });
        };

        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto& note = notes[i];
            if (! matched[i] && (double) note.noteOn < countedUntil && (double) note.noteOn >= countedFrom && ! repeatsBlindStep (note)
                && ! justBeforeARelocation (note) && ! justBeforeAStop (note))
            {
                ++verdict.extra;
                fault ("a note of step " + std::to_string (note.velocity - 40) + " at sample " + std::to_string (note.noteOn)
                       + " was not owed there");
            }
            // A note that ends in the block it starts in lasts 0.9 of a step
            // at that block's tempo (along a ramp whose start tempo the host
            // reports, 0.85 of one at the tempo its moves show, which may run
            // ahead). One that sounds on past it lasts to 0.9 of a sixteenth
            // of the song past its step (0.85 along such a ramp), as the
            // blocks after it re-time it: each end as far off as the report
            // that placed it (its rounding and jitter), and as the tempo
            // changed inside the block it ends in, and two samples for each
            // block that re-timed it (its whole samples, stretched).
            const auto onBlock = blockAt (note.noteOn), offBlock = blockAt (std::max (note.noteOn, note.noteOff - 1));
            const double share = reportsOwnTempo ? (double) 0.9f : 0.85;
            const double stepSamples = rate * 15.0 / std::max (blockBpm[onBlock], blocks[onBlock].position.bpm);
            const bool wholeInItsBlock = offBlock == onBlock && note.noteOff - note.noteOn >= (juce::int64) (share * stepSamples) - 1;
            const double quarter = (double) sixteenthOf[i] / 4.0;
            const double until = dueAt[i] + map.sampleAt (quarter + share / 4.0) - map.sampleAt (quarter);
            const double slack = 2.0 * (tolerance - 1.5) + std::max (drift[offBlock], wrappedDrift[offBlock])
                               + 2.0 * (double) (offBlock - onBlock) + 1.0;
            const bool shortOfTheSong = (double) note.noteOff < until - slack;
            const bool cutByNext = i + 1 < notes.size() && notes[i + 1].noteOn == note.noteOff;
            const bool stopped = note.noteOff >= 0 && ! blocks[blockAt (note.noteOff)].playing;
            const bool located = std::any_of (host.stretches().begin(), host.stretches().end(), [&] (const auto& stretch)
                                              { return stretch.afterRelocation && stretch.runSample == note.noteOff; });
            if (matched[i] && note.noteOff >= 0 && ! wholeInItsBlock && shortOfTheSong && ! cutByNext && ! stopped && ! located && note.noteOff < end
                && ! isBlind ((double) note.noteOff - 1.0))
            {
                ++verdict.cut;
                fault ("the note at sample " + std::to_string (note.noteOn) + " lasted " + std::to_string (note.noteOff - note.noteOn)
                       + " samples");
            }
        }
        // Once the transport stands, nothing sounds: every note sounding at
        // the first sample of a block in which it stands ends there, and the
        // run ends standing.
        for (size_t b = 0; b <= blocks.size(); ++b)
        {
            if (b < blocks.size() && (blocks[b].playing || (b > 0 && ! blocks[b - 1].playing)))
                continue;
            const auto stoodAt = b < blocks.size() ? blocks[b].firstSample : end;
            for (const auto& note : notes)
                if (note.noteOn < stoodAt && (note.noteOff < 0 || note.noteOff > stoodAt))
                {
                    ++verdict.hanging;
                    fault ("the note at sample " + std::to_string (note.noteOn) + " still sounded when the transport stood at "
                           + std::to_string (stoodAt));
                }
        }

        // Nor does a note hang on past a locate: one sounding there ends
        // there, or no later than a note can last at the slowest tempo
        // playback may take.
        const double longestNote = maxTempoRatioOfPlayback * rate * 15.0 / map.slowestBpm() + tolerance;
        for (const auto& stretch : host.stretches())
            if (stretch.afterRelocation && stretch.runSample > 0)
                for (const auto& note : notes)
                    if (note.noteOn < stretch.runSample && (note.noteOff < 0 || (note.noteOff > stretch.runSample
                                                                                 && (double) (note.noteOff - note.noteOn) > longestNote)))
                    {
                        ++verdict.hanging;
                        fault ("the note at sample " + std::to_string (note.noteOn) + " still sounded after the locate at "
                               + std::to_string (stretch.runSample));
                    }

        if (trace)
        {
            std::string t;
            for (size_t i = 0; i < blocks.size(); ++i)
            {
                const auto& b = blocks[i];
                const auto started = i < playback.starts.size() ? playback.starts[i] : Player::Start {};
                t += "block " + std::to_string (b.firstSample) + "+" + std::to_string (b.numSamples) + " bpm "
                   + std::to_string (b.position.bpm) + " at " + std::to_string (*b.position.positionInSixteenths)
                   + " T " + std::to_string (b.position.timeInSamples.value_or (-1)) + " started at "
                   + std::to_string (started.position) + " from " + std::to_string (started.playFrom) + " at " + std::to_string (started.bpm) + " BPM"
                   + (started.relocated ? " relocated" : "") + (tempoChangesInside[i] ? " tempo changes" : "") + "\n";
            }
            for (const auto& step : owed)
            {
                t += "owed " + std::to_string (step.sixteenth) + " at";
                for (const auto& [low, high] : step.allowed)
                    t += " " + std::to_string (low) + ".." + std::to_string (high);
                t += "\n";
            }
            for (const auto& n : notes)
                t += "note " + std::to_string (n.velocity - 40) + " " + std::to_string (n.noteOn) + "-" + std::to_string (n.noteOff) + "\n";
            verdict.trace = t;
        }
        return verdict;
    }

    /** Plays a run of the host through the timeline and the groove as processBlock drives them. */
    inline Verdict run (const HostBehaviour& behaviour, const PlaybackGroove& groove, bool trace = false,
                        std::optional<double> settled = std::nullopt)
    {
        Playback playback (groove);
        return run (behaviour, playback, trace, settled);
    }
}
