#pragma once

// A host's transport as real hosts run it, for the headless host, the
// end-to-end tests and the playback oracle alike: one model of what a host
// reports to a plug-in block after block, and of where its song really is.
//
// The song: a tempo map (steady stretches, jumps at any position, ramps) on
// which quarter note 0 lies at sample 0; a ramp changes its tempo evenly per
// quarter note, as Ardour's do, or evenly in time, as tempo automation draws
// it; a run may start
// before it (pre-roll), where the sample position is negative. The host plays
// it in cycles of its block size (sizes used in turn, or drawn at random
// between two bounds), loops a range of it (kept as positions or, as Ardour
// keeps a range drawn on the bar lines, in whole samples), locates while it
// plays, stops and starts again. A host that splits its cycles at the loop's
// end (as Ardour does) hands the plug-in the part of a cycle up to the loop's
// end and then, as a second call, the rest of the cycle from the loop's start;
// one that does not wraps inside the block, and the plug-in hears of it at the
// next one. What it reports at each block's first sample: the song position
// in quarter notes, rounded to a grid and jittered by some samples; the tempo
// there, or the tempo a ramp starts from (Ardour's VST3 host reports that for
// every block of a ramp while the position follows the ramp); the sample
// position, clamped at 0 as JUCE's VST3 wrapper clamps it, or left out, and
// now and then some samples off (a host that derives it from rounded seconds);
// and the loop points in quarter notes, rounded as the position is.
//
// Header-only and free of the product's types: the oracle and the end-to-end
// tests compile it, and the headless host turns its reports into JUCE's
// position info.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace swingloom::sim
{
    /** Where a host's tempo map puts each quarter note in samples from the
        song's start (quarter 0 at sample 0), and back. From each point the
        tempo holds until the next one or ramps to it; before the first point
        and after the last it holds. A ramp changes its tempo evenly per
        quarter note, as Ardour's do: from b0 BPM, gaining c BPM a quarter,
        quarter q sounds 60/c · ln(1 + c·q/b0) seconds after the ramp's start.
        Or, where the map is made so, evenly in time, as tempo automation
        draws it. */
    class TempoMap
    {
    public:
        struct Point
        {
            double quarter;
            double bpm;
            bool rampsToNext = false;
        };

        TempoMap (double sampleRate, std::vector<Point> tempoPoints, bool rampsEvenlyInTime = false)
            : rate (sampleRate), points (std::move (tempoPoints)), evenlyInTime (rampsEvenlyInTime)
        {
            if (points.empty())
                points.push_back ({ 0.0, 120.0 });
            std::stable_sort (points.begin(), points.end(), [] (const Point& a, const Point& b) { return a.quarter < b.quarter; });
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
            const double b = points[i].bpm;
            if (! ramps (i))
                return points[i].quarter + dt * b / samplesPerMinute();
            if (evenlyInTime)
                return points[i].quarter + (b * dt + 0.5 * slope (i) * dt * dt) / samplesPerMinute();
            const double c = perQuarter (i);
            return points[i].quarter + (c == 0.0 ? dt * b / samplesPerMinute() : b * std::expm1 (c * dt / samplesPerMinute()) / c);
        }

        /** The tempo at a sample. */
        double bpmAt (double sample) const
        {
            const double raw = sample + offset;
            if (raw < 0.0)
                return points[0].bpm;
            const auto i = segmentAt (raw);
            const double dt = raw - startSamples[i];
            if (! ramps (i))
                return points[i].bpm;
            return evenlyInTime ? points[i].bpm + slope (i) * dt : points[i].bpm * std::exp (perQuarter (i) * dt / samplesPerMinute());
        }

        /** The tempo of the point in force at a sample: on a ramp, the tempo it starts from. */
        double pointBpmAt (double sample) const
        {
            const double raw = sample + offset;
            return raw < 0.0 ? points[0].bpm : points[segmentAt (raw)].bpm;
        }

        /** The quarter note of the point in force at a sample: where the
            tempo last changed or began to ramp. */
        double pointQuarterAt (double sample) const
        {
            const double raw = sample + offset;
            return raw < 0.0 ? points[0].quarter : points[segmentAt (raw)].quarter;
        }

        /** Whether the tempo ramps at a sample. */
        bool rampsAt (double sample) const
        {
            const double raw = sample + offset;
            return raw >= 0.0 && ramps (segmentAt (raw));
        }

        double slowestBpm() const
        {
            double slowest = points[0].bpm;
            for (const auto& p : points)
                slowest = std::min (slowest, p.bpm);
            return slowest;
        }

        double fastestBpm() const
        {
            double fastest = points[0].bpm;
            for (const auto& p : points)
                fastest = std::max (fastest, p.bpm);
            return fastest;
        }

        double getSampleRate() const { return rate; }

    private:
        double samplesPerMinute() const { return 60.0 * rate; }
        // A ramp to a point at the same quarter note is a jump.
        bool ramps (size_t i) const { return points[i].rampsToNext && i + 1 < points.size() && points[i + 1].quarter > points[i].quarter; }

        double segmentLength (size_t i) const
        {
            const double quarters = points[i + 1].quarter - points[i].quarter;
            if (! ramps (i))
                return quarters * samplesPerMinute() / points[i].bpm;
            if (evenlyInTime)
                return quarters * samplesPerMinute() * 2.0 / (points[i].bpm + points[i + 1].bpm);
            const double c = perQuarter (i);
            return c == 0.0 ? quarters * samplesPerMinute() / points[i].bpm
                            : samplesPerMinute() / c * std::log (points[i + 1].bpm / points[i].bpm);
        }

        // Beats per minute gained per sample along ramp i, evenly in time.
        double slope (size_t i) const { return (points[i + 1].bpm - points[i].bpm) / segmentLength (i); }
        // Beats per minute gained per quarter note along ramp i, evenly per quarter.
        double perQuarter (size_t i) const
        {
            return (points[i + 1].bpm - points[i].bpm) / (points[i + 1].quarter - points[i].quarter);
        }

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
            const double b = points[i].bpm;
            if (! ramps (i))
                return startSamples[i] + quarters * samplesPerMinute() / b;
            if (evenlyInTime)
            {
                // quarters = (b t + k t² / 2) / samplesPerMinute, solved for t in its stable form.
                const double c = samplesPerMinute() * quarters;
                return startSamples[i] + 2.0 * c / (b + std::sqrt (std::max (0.0, b * b + 2.0 * slope (i) * c)));
            }
            const double c = perQuarter (i);
            return startSamples[i] + (c == 0.0 ? quarters * samplesPerMinute() / b
                                               : samplesPerMinute() / c * std::log1p (c * quarters / b));
        }

        double rate;
        std::vector<Point> points;
        bool evenlyInTime;
        std::vector<double> startSamples; // of each point, from the first point
        double offset = 0.0;              // the first point's distance from the song's start
    };

    /** How a simulated host plays. */
    struct HostBehaviour
    {
        double sampleRate = 48000.0;
        std::vector<TempoMap::Point> tempo { { 0.0, 120.0 } };
        /** The map's ramps change their tempo evenly in time, as tempo
            automation draws them, not evenly per quarter note as Ardour's do. */
        bool rampsEvenlyInTime = false;
        double startQuarter = 0.0;
        /** Loop points in quarter notes. */
        std::optional<std::pair<double, double>> loop;
        /** The host keeps its loop as the nearest whole samples to its points
            (as Ardour does), rather than as positions. */
        bool loopInWholeSamples = false;
        /** With loopInWholeSamples, the whole samples at or before the
            points, as Ardour's tempo map gives a range drawn on the bar lines. */
        bool wholeSamplesAtOrBefore = false;
        /** At the loop's end the host's song time jumps back by the loop's
            length, keeping the fraction of a sample it passed the end by;
            otherwise it restarts exactly at the loop's start on the first
            sample at or after the end. (A loop in whole samples has no
            fraction.) */
        bool keepsFractionAtWrap = false;
        /** The host splits a cycle at the loop's end into two calls: up to
            the end, then the rest of the cycle from the loop's start. */
        bool cutsAtLoopEnd = true;
        /** Cycle sizes, used in turn. */
        std::vector<int> blockSizes { 512 };
        /** When set, each cycle's size is drawn at random from these bounds instead. */
        std::optional<std::pair<int, int>> randomBlockSizes;
        /** The song position and loop points are reported rounded to 1/ppqRounding quarter (0: exact). */
        int ppqRounding = 0;
        /** Each report is of a position up to this many samples off the host's own. */
        double jitterSamples = 0.0;
        /** Along a ramp the host reports the tempo the ramp starts from, as
            Ardour's VST3 host does, instead of the tempo of the moment. */
        bool reportsRampStartTempo = false;
        std::uint32_t seed = 1;
        bool givesSamplePosition = true;
        /** The sample position is never below 0, as JUCE's VST3 wrapper reports it. */
        bool clampsSamplePosition = true;
        /** Every so many blocks the sample position is reported
            sampleClockWobbleSamples late, though the host plays on evenly (0:
            never), as a host that derives it from rounded seconds or a play
            rate may. */
        int sampleClockWobbleEvery = 0;
        int sampleClockWobbleSamples = 1;
        /** At a locate the sample position runs on by the block, as a host
            whose clock counts the samples it played rather than the song's:
            only the song position shows the jump. */
        bool clockRunsOnAtLocates = false;
        /** How long the run lasts, stopped stretches included. */
        std::int64_t samplesToPlay = 48000;

        /** From the first cycle at or after a sample of the run, the song plays
            on from a quarter note: a locate while the transport rolls. */
        struct Locate
        {
            std::int64_t atRunSample;
            double toQuarter;
        };
        std::vector<Locate> locates;

        /** From the first cycle at or after a sample of the run, the transport
            stands for so many samples (whole cycles), then rolls on from
            where it stood, or from a quarter note. */
        struct Stop
        {
            std::int64_t atRunSample;
            std::int64_t forSamples;
            std::optional<double> restartAtQuarter;
        };
        std::vector<Stop> stops;
    };

    /** The host's transport. Its song time runs in samples, continuous, on the
        tempo map; at the loop's end it jumps back a loop's length. */
    class SimulatedHost
    {
    public:
        /** What the host hands the plug-in for one block. */
        struct Report
        {
            std::int64_t runSample = 0; // the block's first sample, counted from the start of the run
            int numSamples = 0;
            bool playing = true;
            double sampleRate = 48000.0;
            double bpm = 120.0;
            std::optional<double> ppq;                // the song position, in quarter notes
            std::optional<std::int64_t> timeInSamples; // the song position in samples
            std::optional<std::pair<double, double>> loop; // in quarter notes
        };

        /** A stretch of the run over which the song time runs on evenly. */
        struct Stretch
        {
            std::int64_t runSample;
            double songTime;
            std::int64_t numSamples;
            bool beginsPass;      // the host wrapped back to the loop's start at its first sample
            bool afterRelocation; // the host located, or started, at its first sample
            double playedBefore;  // quarter notes the song played before it, passes one after the other
        };

        explicit SimulatedHost (const HostBehaviour& b)
            : behaviour (b), map (b.sampleRate, b.tempo, b.rampsEvenlyInTime), random (b.seed)
        {
            if (b.loop.has_value())
            {
                loopStart = map.sampleAt (b.loop->first);
                loopEnd = map.sampleAt (b.loop->second);
                if (b.loopInWholeSamples)
                {
                    loopStart = wholeSample (loopStart);
                    loopEnd = wholeSample (loopEnd);
                }
            }
            locateTo (b.startQuarter);
        }

        bool playing() const { return played < behaviour.samplesToPlay; }

        /** The next block and what the host reports at its first sample. */
        Report nextBlock() { return nextBlock (rest > 0 ? 0 : nextCycleSize()); }

        /** The next block: the rest of a cycle split at the loop's end, else
            a new cycle of cycleSize samples (at least one), or its part up to
            the loop's end. */
        Report nextBlock (int cycleSize)
        {
            if (rest == 0)
            {
                rest = std::max (1, cycleSize);
                applyTransportRequests();
            }
            auto length = std::min (rest, std::max<std::int64_t> (1, behaviour.samplesToPlay - played));
            if (rolling && behaviour.cutsAtLoopEnd)
                if (const auto toEnd = samplesToLoopEnd())
                    length = std::min (length, *toEnd);
            rest = length < rest && played + length < behaviour.samplesToPlay ? rest - length : 0;

            Report report;
            report.numSamples = (int) length;
            report.runSample = played;
            report.playing = rolling;
            report.sampleRate = behaviour.sampleRate;
            report.bpm = behaviour.reportsRampStartTempo ? map.pointBpmAt (songTime) : map.bpmAt (songTime);
            const double jitter = behaviour.jitterSamples > 0.0
                                      ? std::uniform_real_distribution<double> (-behaviour.jitterSamples, behaviour.jitterSamples) (random)
                                      : 0.0;
            report.ppq = rounded (map.quarterAt (songTime + jitter));
            if (behaviour.givesSamplePosition)
            {
                auto sample = (std::int64_t) std::llround (songTime + clockOffset);
                if (behaviour.sampleClockWobbleEvery > 0 && ++reportsSinceWobble == behaviour.sampleClockWobbleEvery)
                {
                    reportsSinceWobble = 0;
                    sample += behaviour.sampleClockWobbleSamples;
                }
                report.timeInSamples = behaviour.clampsSamplePosition ? std::max<std::int64_t> (0, sample) : sample;
            }
            if (behaviour.loop.has_value())
                report.loop = reportedLoop();
            advance (length);
            return report;
        }

        const TempoMap& tempoMap() const { return map; }
        const HostBehaviour& getBehaviour() const { return behaviour; }
        const std::vector<Stretch>& stretches() const { return played_; }

        /** The loop points the host reports, in quarter notes. */
        std::optional<std::pair<double, double>> reportedLoop() const
        {
            if (! behaviour.loop.has_value())
                return std::nullopt;
            return std::pair { rounded (map.quarterAt (loopStart)), rounded (map.quarterAt (loopEnd)) };
        }

        /** The song samples the host wraps at and starts each pass from. */
        std::optional<std::pair<double, double>> loopInSamples() const
        {
            if (! behaviour.loop.has_value())
                return std::nullopt;
            return std::pair { loopStart, loopEnd };
        }

        /** Where the song is at a sample of the run the host has played, in
            samples of the song; nothing while the transport stood. */
        std::optional<double> songTimeAt (double runSample) const
        {
            const auto* s = stretchAt (runSample);
            if (s == nullptr)
                return std::nullopt;
            return s->songTime + (runSample - (double) s->runSample);
        }

        /** Quarter notes the song played up to a sample of the run, a loop's
            passes one after the other. */
        double quartersPlayedAt (double runSample) const
        {
            const auto* s = stretchAt (runSample);
            if (s == nullptr)
            {
                // Standing still: what played up to the stretch before.
                const auto after = std::upper_bound (played_.begin(), played_.end(), runSample,
                                                     [] (double at, const Stretch& st) { return at < (double) st.runSample; });
                if (after == played_.begin())
                    return 0.0;
                const auto& last = *std::prev (after);
                return last.playedBefore + map.quarterAt (last.songTime + (double) last.numSamples) - map.quarterAt (last.songTime);
            }
            return s->playedBefore + map.quarterAt (s->songTime + (runSample - (double) s->runSample)) - map.quarterAt (s->songTime);
        }

        /** The host wrapped back to the loop's start on the last sample it
            played: the next stretch begins a pass. */
        bool beginsPassNext() const { return beginsPass && ! played_.empty(); }

        /** The stretches where the host wrapped back to the loop's start. */
        std::vector<std::int64_t> wraps() const
        {
            std::vector<std::int64_t> at;
            for (const auto& s : played_)
                if (s.beginsPass)
                    at.push_back (s.runSample);
            return at;
        }

        /** A run sample the song's time passes an exact song sample at, in a
            stretch: the sample whose song time holds it. */
        static double runSampleOf (const Stretch& s, double songSample) { return (double) s.runSample + songSample - s.songTime; }

    private:
        double rounded (double quarter) const
        {
            return behaviour.ppqRounding > 0 ? std::round (quarter * behaviour.ppqRounding) / behaviour.ppqRounding : quarter;
        }

        int nextCycleSize()
        {
            if (behaviour.randomBlockSizes.has_value())
            {
                const auto [low, high] = *behaviour.randomBlockSizes;
                return std::uniform_int_distribution<int> (std::max (1, low), std::max ({ 1, low, high })) (random);
            }
            return behaviour.blockSizes.empty() ? 512 : behaviour.blockSizes[cycles++ % behaviour.blockSizes.size()];
        }

        /** Locates and stops due by now, at the start of a cycle. */
        void applyTransportRequests()
        {
            while (nextLocate < behaviour.locates.size() && behaviour.locates[nextLocate].atRunSample <= played)
                locateTo (behaviour.locates[nextLocate++].toQuarter);

            if (! rolling && played >= standsUntil)
            {
                rolling = true;
                if (restartAt.has_value())
                    locateTo (*restartAt);
                else
                    relocated = true;
            }
            if (rolling && nextStop < behaviour.stops.size() && behaviour.stops[nextStop].atRunSample <= played)
            {
                const auto& stop = behaviour.stops[nextStop++];
                rolling = false;
                standsUntil = played + stop.forSamples;
                restartAt = stop.restartAtQuarter;
            }
        }

        double wholeSample (double sample) const
        {
            return behaviour.wholeSamplesAtOrBefore ? std::floor (sample + 1.0e-6) : std::round (sample);
        }

        void locateTo (double quarter)
        {
            // A host that counts its loop in whole samples locates to whole samples too.
            const double before = songTime;
            songTime = map.sampleAt (quarter);
            if (behaviour.loopInWholeSamples)
                songTime = wholeSample (songTime);
            if (behaviour.clockRunsOnAtLocates && played > 0)
                clockOffset += before - songTime;
            beginsPass = false;
            relocated = true;
            // A transport started on the loop's end starts its next pass.
            if (behaviour.loop.has_value() && std::abs (songTime - loopEnd) < 1.0e-6 && loopEnd - loopStart >= 1.0)
            {
                songTime = loopStart;
                beginsPass = true;
            }
        }

        /** Samples until the song time reaches the loop's end, while it lies before it. */
        std::optional<std::int64_t> samplesToLoopEnd() const
        {
            if (! behaviour.loop.has_value() || loopEnd - loopStart < 1.0 || songTime >= loopEnd)
                return std::nullopt;
            return std::max<std::int64_t> (1, (std::int64_t) std::ceil (loopEnd - songTime - 1.0e-9));
        }

        const Stretch* stretchAt (double runSample) const
        {
            const auto after = std::upper_bound (played_.begin(), played_.end(), runSample,
                                                 [] (double at, const Stretch& s) { return at < (double) s.runSample; });
            if (after == played_.begin())
                return nullptr;
            const auto& s = *std::prev (after);
            return runSample < (double) (s.runSample + s.numSamples) ? &s : nullptr;
        }

        void advance (std::int64_t length)
        {
            if (! rolling)
            {
                played += length;
                return;
            }
            while (length > 0)
            {
                const auto toEnd = samplesToLoopEnd();
                const auto part = toEnd.has_value() ? std::min (length, *toEnd) : length;
                double before = 0.0;
                if (! played_.empty())
                {
                    const auto& last = played_.back();
                    before = last.playedBefore + map.quarterAt (last.songTime + (double) last.numSamples) - map.quarterAt (last.songTime);
                }
                played_.push_back ({ played, songTime, part, beginsPass, relocated, before });
                relocated = false;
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
        double clockOffset = 0.0; // the sample position's distance from the song time
        double loopStart = 0.0, loopEnd = 0.0;
        std::int64_t played = 0;
        std::int64_t rest = 0; // samples of the cycle under way still to be handed over
        size_t cycles = 0, nextLocate = 0, nextStop = 0;
        int reportsSinceWobble = 0;
        bool rolling = true;
        std::int64_t standsUntil = 0;
        std::optional<double> restartAt;
        bool beginsPass = false; // the next stretch begins a pass of the loop
        bool relocated = false;  // the next stretch follows a locate or a start
        std::vector<Stretch> played_;
    };
}
