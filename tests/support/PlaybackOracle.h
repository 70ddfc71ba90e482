#pragma once

// A host with an ideal model of its transport, the playback it drives, and the
// notes that playback owes it. Shared by the playback oracle test and the
// playback fuzz target, so no gtest here.
//
// The host: a tempo map (steady stretches, jumps at any position, ramps linear
// in time), a loop whose points it keeps as positions or in whole samples and
// whose end it may or may not cut its blocks at, a song position it reports
// rounded to a grid of the quarter note and jittered by some samples, a sample
// position that JUCE's VST3 wrapper clamps at 0 in pre-roll, and blocks of any
// sizes. Playback is the timeline and the frozen groove as processBlock drives
// them. The check: every sixteenth note the host plays through sounds once,
// within a tolerance of the sample its tempo map puts it on, no other note
// sounds, and no note is cut shorter than the renderer makes it except by the
// next note. The departures it allows are listed at allowedSamples().

#include "model/GrooveTemplate.h"
#include "model/PendingNoteOffs.h"
#include "model/PlaybackGroove.h"
#include "processor/PlaybackTimeline.h"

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
    /** Where a host's tempo map puts each quarter note in samples from the
        song's start (quarter 0 at sample 0), and back. From each point the
        tempo holds until the next one or ramps to it linearly in time; before
        the first point and after the last it holds. */
    class TempoMap
    {
    public:
        struct Point
        {
            double quarter;
            double bpm;
            bool rampsToNext = false;
        };

        TempoMap (double sampleRate, std::vector<Point> tempoPoints)
            : rate (sampleRate), points (std::move (tempoPoints))
        {
            if (points.empty())
                points.push_back ({ 0.0, 120.0 });
            std::sort (points.begin(), points.end(), [] (const Point& a, const Point& b) { return a.quarter < b.quarter; });
            startSamples.push_back (0.0);
            for (size_t i = 0; i + 1 < points.size(); ++i)
                startSamples.push_back (startSamples.back() + segmentLength (i));
            offset = 0.0;
            offset = rawSampleAt (0.0);
        }

        double sampleAt (double quarter) const { return rawSampleAt (quarter) - offset; }

        double quarterAt (double sample) const
        {
            const double raw = sample + offset;
            if (raw < 0.0)
                return points[0].quarter + raw * points[0].bpm / samplesPerMinute();
            const auto i = segmentAt (raw);
            const double dt = raw - startSamples[i];
            if (ramps (i))
                return points[i].quarter + (points[i].bpm * dt + 0.5 * slope (i) * dt * dt) / samplesPerMinute();
            return points[i].quarter + dt * points[i].bpm / samplesPerMinute();
        }

        double bpmAt (double sample) const
        {
            const double raw = sample + offset;
            if (raw < 0.0)
                return points[0].bpm;
            const auto i = segmentAt (raw);
            return ramps (i) ? points[i].bpm + slope (i) * (raw - startSamples[i]) : points[i].bpm;
        }

        double slowestBpm() const
        {
            double slowest = points[0].bpm;
            for (const auto& p : points)
                slowest = std::min (slowest, p.bpm);
            return slowest;
        }

        double getSampleRate() const { return rate; }

    private:
        double samplesPerMinute() const { return 60.0 * rate; }
        bool ramps (size_t i) const { return points[i].rampsToNext && i + 1 < points.size(); }

        double segmentLength (size_t i) const
        {
            const double quarters = points[i + 1].quarter - points[i].quarter;
            if (ramps (i))
                return quarters * samplesPerMinute() * 2.0 / (points[i].bpm + points[i + 1].bpm);
            return quarters * samplesPerMinute() / points[i].bpm;
        }

        // Beats per minute gained per sample along ramp i.
        double slope (size_t i) const { return (points[i + 1].bpm - points[i].bpm) / segmentLength (i); }

        size_t segmentAt (double raw) const
        {
            const auto after = std::upper_bound (startSamples.begin(), startSamples.end(), raw);
            return (size_t) std::max<std::ptrdiff_t> (0, (after - startSamples.begin()) - 1);
        }

        double rawSampleAt (double quarter) const
        {
            if (quarter < points[0].quarter)
                return (quarter - points[0].quarter) * samplesPerMinute() / points[0].bpm;
            size_t i = 0;
            while (i + 1 < points.size() && points[i + 1].quarter <= quarter)
                ++i;
            const double quarters = quarter - points[i].quarter;
            if (ramps (i))
            {
                // quarters = (b t + k t² / 2) / samplesPerMinute, solved for t in its stable form.
                const double b = points[i].bpm, c = samplesPerMinute() * quarters;
                return startSamples[i] + 2.0 * c / (b + std::sqrt (std::max (0.0, b * b + 2.0 * slope (i) * c)));
            }
            return startSamples[i] + quarters * samplesPerMinute() / points[i].bpm;
        }

        double rate;
        std::vector<Point> points;
        std::vector<double> startSamples; // of each point, from the first point
        double offset = 0.0;              // the first point's distance from the song's start
    };

    /** How a simulated host plays. */
    struct HostBehaviour
    {
        double sampleRate = 48000.0;
        std::vector<TempoMap::Point> tempo { { 0.0, 120.0 } };
        double startQuarter = 0.0;
        /** Loop points in quarter notes. */
        std::optional<std::pair<double, double>> loop;
        /** The host keeps its loop as the nearest whole samples to its points
            (as Ardour does), rather than as positions. */
        bool loopInWholeSamples = false;
        /** At the loop's end the host's song time jumps back by the loop's
            length, keeping the fraction of a sample it passed the end by;
            otherwise it restarts exactly at the loop's start on the first
            sample at or after the end. (A loop in whole samples has no
            fraction.) */
        bool keepsFractionAtWrap = false;
        /** The host ends a block on the loop's end. */
        bool cutsAtLoopEnd = true;
        /** Block sizes, used in turn. */
        std::vector<int> blockSizes { 512 };
        /** The song position and loop points are reported rounded to 1/ppqRounding quarter (0: exact). */
        int ppqRounding = 0;
        /** Each report is of a position up to this many samples off the host's own. */
        double jitterSamples = 0.0;
        std::uint32_t seed = 1;
        bool givesSamplePosition = true;
        /** The sample position is never below 0, as JUCE's VST3 wrapper reports it. */
        bool clampsSamplePosition = true;
        /** How long the transport plays. */
        juce::int64 samplesToPlay = 48000;
        /** Verdict::trace is filled in, for looking into a failing run. */
        bool trace = false;
    };

    /** The host's transport. Its song time runs in samples, continuous, on the
        tempo map; at the loop's end it jumps back a loop's length. */
    class SimulatedHost
    {
    public:
        struct Report
        {
            PlaybackTimeline::HostPosition position;
            int numSamples = 0;
            juce::int64 firstSample = 0; // counted from the start of play
        };

        /** A stretch of output samples over which the song time runs on evenly. */
        struct Stretch
        {
            juce::int64 firstSample;
            double songTime;
            juce::int64 numSamples;
            bool beginsPass;
        };

        explicit SimulatedHost (const HostBehaviour& b)
            : behaviour (b), map (b.sampleRate, b.tempo), random (b.seed)
        {
            songTime = map.sampleAt (b.startQuarter);
            if (b.loop.has_value())
            {
                loopStart = map.sampleAt (b.loop->first);
                loopEnd = map.sampleAt (b.loop->second);
                if (b.loopInWholeSamples)
                {
                    songTime = std::round (songTime);
                    loopStart = std::round (loopStart);
                    loopEnd = std::round (loopEnd);
                }
                // A transport started on the loop's end starts its next pass.
                if (std::abs (songTime - loopEnd) < 1.0e-6 && loopEnd - loopStart >= 1.0)
                {
                    songTime = loopStart;
                    beginsPass = true;
                }
            }
        }

        bool playing() const { return played < behaviour.samplesToPlay; }

        /** The next block and what the host reports at its first sample. */
        Report nextBlock() { return nextBlock (behaviour.blockSizes[blocks++ % behaviour.blockSizes.size()]); }

        /** The next block, of at most maxLength samples (at least one). */
        Report nextBlock (int maxLength)
        {
            auto length = (juce::int64) std::max (1, maxLength);
            length = std::min (length, behaviour.samplesToPlay - played);
            if (behaviour.cutsAtLoopEnd)
                if (const auto toEnd = samplesToLoopEnd())
                    length = std::min (length, *toEnd);

            Report report;
            report.numSamples = (int) std::max<juce::int64> (1, length);
            report.firstSample = played;
            auto& host = report.position;
            host.sampleRate = behaviour.sampleRate;
            host.bpm = map.bpmAt (songTime);
            const double jitter = behaviour.jitterSamples > 0.0
                                      ? std::uniform_real_distribution<double> (-behaviour.jitterSamples, behaviour.jitterSamples) (random)
                                      : 0.0;
            host.positionInSixteenths = 4.0 * rounded (map.quarterAt (songTime + jitter));
            if (behaviour.givesSamplePosition)
            {
                const auto sample = (juce::int64) std::llround (songTime);
                host.timeInSamples = behaviour.clampsSamplePosition ? std::max<juce::int64> (0, sample) : sample;
            }
            if (behaviour.loop.has_value())
                host.loop = PlaybackTimeline::Loop { 4.0 * rounded (map.quarterAt (loopStart)),
                                                     4.0 * rounded (map.quarterAt (loopEnd)) };
            advance (report.numSamples);
            return report;
        }

        const TempoMap& tempoMap() const { return map; }
        const std::vector<Stretch>& stretches() const { return played_; }
        /** The loop points the host reports, in quarter notes. */
        std::optional<std::pair<double, double>> reportedLoop() const
        {
            if (! behaviour.loop.has_value())
                return std::nullopt;
            return std::pair { rounded (map.quarterAt (loopStart)), rounded (map.quarterAt (loopEnd)) };
        }

        std::optional<std::pair<double, double>> loopInSamples() const
        {
            if (! behaviour.loop.has_value())
                return std::nullopt;
            return std::pair { loopStart, loopEnd };
        }

    private:
        double rounded (double quarter) const
        {
            return behaviour.ppqRounding > 0 ? std::round (quarter * behaviour.ppqRounding) / behaviour.ppqRounding : quarter;
        }

        /** Samples until the song time reaches the loop's end, while it lies before it. */
        std::optional<juce::int64> samplesToLoopEnd() const
        {
            if (! behaviour.loop.has_value() || loopEnd - loopStart < 1.0 || songTime >= loopEnd)
                return std::nullopt;
            return std::max<juce::int64> (1, (juce::int64) std::ceil (loopEnd - songTime - 1.0e-9));
        }

        void advance (juce::int64 length)
        {
            while (length > 0)
            {
                const auto toEnd = samplesToLoopEnd();
                const auto part = toEnd.has_value() ? std::min (length, *toEnd) : length;
                played_.push_back ({ played, songTime, part, beginsPass });
                played += part;
                songTime += (double) part;
                length -= part;
                beginsPass = toEnd.has_value() && part == *toEnd;
                if (beginsPass)
                    songTime = behaviour.keepsFractionAtWrap ? songTime - (loopEnd - loopStart) : loopStart;
            }
        }

        HostBehaviour behaviour;
        TempoMap map;
        std::mt19937 random;
        double songTime = 0.0;
        double loopStart = 0.0, loopEnd = 0.0;
        juce::int64 played = 0;
        size_t blocks = 0;
        bool beginsPass = false; // the next stretch begins a pass of the loop
        std::vector<Stretch> played_;
    };

    /** Playback as processBlock drives it: the timeline, then the frozen groove
        rendered into a MIDI buffer, a relocation ending what sounds. */
    class Playback
    {
    public:
        struct Note
        {
            juce::int64 noteOn;
            juce::int64 noteOff;
            int velocity;
        };

        explicit Playback (const PlaybackGroove& g) : groove (g) { buffer.ensureSize (64 * 1024); }

        void play (const PlaybackTimeline::HostPosition& host, int numSamples, juce::int64 firstSample)
        {
            const auto block = timeline.advance (host, numSamples);
            starts.push_back ({ block.playback.spans[0].position, block.playback.spans[0].playFrom, block.relocated });
            if (block.relocated)
                pending.endSoundingNotesAtNextBlock();
            groove.render (buffer, numSamples, host.bpm, host.sampleRate, block.playback, groove.getActiveSteps(), pending);
            collect (firstSample);
        }

        /** The transport stops: what sounds ends at firstSample. */
        void stop (juce::int64 firstSample)
        {
            timeline.stop();
            buffer.clear();
            pending.flush (buffer, 0);
            collect (firstSample);
        }

        std::vector<Note> notes;
        struct Start
        {
            double position, playFrom;
            bool relocated;
        };
        /** Where each block started. */
        std::vector<Start> starts;
        /** A note-on while the note sounded, or a note-off of none. */
        bool malformed = false;

    private:
        void collect (juce::int64 firstSample)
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

        const PlaybackGroove& groove;
        PlaybackTimeline timeline;
        PendingNoteOffs pending;
        juce::MidiBuffer buffer;
        bool sounding = false;
    };

    /** The groove the oracle plays: 64 sixteenths, each sounding, each with a
        velocity of its own, so a note tells which step it is. */
    constexpr int grooveSteps = 64;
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
        bool malformed = false;
        std::string firstFault;
        /** With HostBehaviour::trace: every block, note and owed step. */
        std::string trace;

        bool passed() const { return missing == 0 && extra == 0 && cut == 0 && ! malformed; }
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

        Allowed departures, each once per step (a second note is extra):
        - a step owed after the tempo changes inside a block (a jump or ramp
          inside it, or a loop's seam at which the tempo map changes) may sound
          where the block's own tempo put it, from the host's report at the
          block's first sample, when that lies inside the block: JUCE gives a
          plug-in one tempo per block;
        - for the same reason, a step the block's own tempo left for later may
          sound on the first sample of the next block;
        - after a block in which the tempo ramped, the next block's notes may
          lie off the map by as much as the block ended off it at its own
          tempo: where a ramp turns inside a block, the host lies beyond both
          the old and the new tempo's course;
        - a block with a tempo change inside it in which, or at whose end, the
          host's loop wraps, or in which the tempo went beyond both the one
          reported for it and the one reported for the next: no report shows
          where the host went, so the next block may count as a relocation.
          Steps owed in the two blocks may be missing, may sound twice
          (before the relocation and again after it), and notes sounding
          there may end at the relocation;
        - the first report may be off by its rounding or jitter, so steps
          owed within the tolerance of the run's start may be missing;
        - steps owed within the last block and the tolerance of the run's end
          may be missing, and notes there are not counted.
        A note may be shorter than the renderer's 0.9 step (at its block's
        tempo) only when the next note starts where it ends, or the transport
        stopped. */
    inline Verdict run (const HostBehaviour& behaviour, const PlaybackGroove& groove)
    {
        SimulatedHost host (behaviour);
        Playback playback (groove);
        std::vector<SimulatedHost::Report> blocks;
        while (host.playing())
        {
            const auto report = host.nextBlock();
            playback.play (report.position, report.numSamples, report.firstSample);
            blocks.push_back (report);
        }
        const auto end = blocks.empty() ? 0 : blocks.back().firstSample + blocks.back().numSamples;
        playback.stop (end);

        const auto& map = host.tempoMap();
        const double rate = behaviour.sampleRate;
        const double slowestSamplesPerQuarter = rate * 60.0 / map.slowestBpm();
        const double tolerance = 1.5 + behaviour.jitterSamples
                               + (behaviour.ppqRounding > 0 ? 0.5 * slowestSamplesPerQuarter / behaviour.ppqRounding : 0.0);
        const auto lastBlock = blocks.empty() ? 0 : blocks.back().numSamples;
        const double countedUntil = (double) end - lastBlock - tolerance;
        // The course starts at the host's first report, which may be off by its jitter or rounding.
        const double countedFrom = behaviour.jitterSamples > 0.0 || behaviour.ppqRounding > 0 ? tolerance : 0.0;

        // Which block holds an output sample.
        const auto blockAt = [&] (juce::int64 sample) -> size_t
        {
            const auto after = std::upper_bound (blocks.begin(), blocks.end(), sample,
                                                 [] (juce::int64 s, const SimulatedHost::Report& r) { return s < r.firstSample; });
            return (size_t) std::max<std::ptrdiff_t> (0, (after - blocks.begin()) - 1);
        };

        // A block whose tempo is not one throughout: the tempo at its last
        // sample, or after a wrap inside it, differs from the one reported.
        std::vector<bool> tempoChangesInside (blocks.size(), false);
        for (const auto& stretch : host.stretches())
        {
            if (stretch.numSamples == 0)
                continue;
            const auto b = blockAt (stretch.firstSample);
            const double reported = blocks[b].position.bpm;
            for (const double at : { stretch.songTime, stretch.songTime + (double) stretch.numSamples - 1.0 })
                if (std::abs (map.bpmAt (at) - reported) > 1.0e-9 * reported)
                    tempoChangesInside[b] = true;
        }

        // How far the host ended a block from where the block's own tempo put
        // it, in samples: after a ramp that turned inside it (faster or slower
        // than both the tempos reported at its ends), the next block may
        // start that far from the host.
        std::vector<double> drift (blocks.size(), 0.0);
        {
            std::vector<int> stretchesIn (blocks.size(), 0);
            for (const auto& stretch : host.stretches())
                if (stretch.numSamples > 0)
                    ++stretchesIn[blockAt (stretch.firstSample)];
            for (const auto& stretch : host.stretches())
            {
                const auto b = blockAt (stretch.firstSample);
                if (stretch.numSamples == 0 || stretchesIn[b] != 1 || ! tempoChangesInside[b])
                    continue;
                const auto& block = blocks[b];
                const double endSong = stretch.songTime + (double) stretch.numSamples;
                const double atOwnTempo = *block.position.positionInSixteenths / 4.0
                                        + (double) block.numSamples * block.position.bpm / (60.0 * rate);
                drift[b] = std::abs (map.quarterAt (endSong) - atOwnTempo) * 60.0 * rate / map.bpmAt (endSong);
            }
        }

        // A block with a tempo change inside it in which the host's loop also
        // wraps, or at whose end it does: the block's one tempo cannot tell
        // where the host wrapped, so the next block may find the host where
        // the course could not be and count it as a relocation.
        std::vector<std::pair<double, double>> blind; // from the block's start to the end of the next
        for (const auto& stretch : host.stretches())
        {
            if (! stretch.beginsPass || stretch.firstSample == 0)
                continue;
            const auto b = blockAt (stretch.firstSample - 1);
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
            const auto b = blockAt (stretch.firstSample);
            if (stretch.numSamples == 0 || b + 1 >= blocks.size())
                continue;
            const double low = std::min (blocks[b].position.bpm, blocks[b + 1].position.bpm);
            const double high = std::max (blocks[b].position.bpm, blocks[b + 1].position.bpm);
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

        struct Owed
        {
            juce::int64 sixteenth;
            double sample;
            std::vector<std::pair<double, double>> allowed;
        };
        std::vector<Owed> owed;
        const auto loop = host.reportedLoop();
        const auto loopSamples = host.loopInSamples();
        for (const auto& stretch : host.stretches())
        {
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
                Owed step { k, (double) stretch.firstSample + std::floor (std::max (0.0, due - stretch.songTime) + 1.0e-6), {} };
                const auto b = blockAt (stretch.firstSample);
                const double widened = tolerance + (b > 0 ? drift[b - 1] : 0.0);
                // A host that ends its blocks at the loop's end and reports
                // without jitter shows where the pass begins: its first step
                // sounds in the block that begins it, not in the pass before.
                const bool beginsCutPass = stretch.beginsPass && behaviour.cutsAtLoopEnd && behaviour.jitterSamples == 0.0
                                        && step.sample == (double) stretch.firstSample;
                step.allowed.push_back ({ beginsCutPass ? step.sample : step.sample - widened, step.sample + widened });
                owed.push_back (step);
            }
        }

        // The departures a block's one tempo allows, to the steps owed from its
        // first sample on.
        for (size_t c = 0; c < blocks.size(); ++c)
        {
            if (! tempoChangesInside[c])
                continue;
            const auto& block = blocks[c];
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
                                                     [] (const Playback::Note& n, double s) { return (double) n.noteOn < s; })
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
                matched[*best] = true;
            else if (counted)
            {
                ++verdict.missing;
                fault ("step " + std::to_string (step.sixteenth) + " owed at sample " + std::to_string ((juce::int64) step.sample)
                       + " did not sound");
            }
        }

        // A note in a blind stretch of a step owed in it: the relocation the
        // stretch may count as plays again what sounded before it.
        const auto repeatsBlindStep = [&] (const Playback::Note& note)
        {
            return std::any_of (blind.begin(), blind.end(), [&] (const auto& r)
            {
                return (double) note.noteOn >= r.first && (double) note.noteOn < r.second
                    && std::any_of (owed.begin(), owed.end(), [&] (const Owed& o)
                                    { return o.sample >= r.first && o.sample < r.second && velocityOfStep (o.sixteenth) == note.velocity; });
            });
        };

        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto& note = notes[i];
            if (! matched[i] && (double) note.noteOn < countedUntil && (double) note.noteOn >= countedFrom && ! repeatsBlindStep (note))
            {
                ++verdict.extra;
                fault ("a note of step " + std::to_string (note.velocity - 40) + " at sample " + std::to_string (note.noteOn)
                       + " was not owed there");
            }
            const double stepSamples = rate * 15.0 / blocks[blockAt (note.noteOn)].position.bpm;
            const auto shortest = (juce::int64) (stepSamples * (double) 0.9f) - 1;
            const bool cutByNext = i + 1 < notes.size() && notes[i + 1].noteOn == note.noteOff;
            if (note.noteOff >= 0 && note.noteOff - note.noteOn < shortest && ! cutByNext && note.noteOff < end
                && ! isBlind ((double) note.noteOff - 1.0))
            {
                ++verdict.cut;
                fault ("the note at sample " + std::to_string (note.noteOn) + " lasted " + std::to_string (note.noteOff - note.noteOn)
                       + " samples");
            }
        }
        if (behaviour.trace)
        {
            std::string t;
            for (size_t i = 0; i < blocks.size(); ++i)
            {
                const auto& b = blocks[i];
                const auto& started = playback.starts[i];
                t += "block " + std::to_string (b.firstSample) + "+" + std::to_string (b.numSamples) + " bpm "
                   + std::to_string (b.position.bpm) + " at " + std::to_string (*b.position.positionInSixteenths)
                   + " T " + std::to_string (b.position.timeInSamples.value_or (-1)) + " started at "
                   + std::to_string (started.position) + " from " + std::to_string (started.playFrom)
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
}
