// Drives the playback timeline and the span renderer block after block with
// the host values the fuzzer chooses: tempos, rates, song and sample
// positions, loop points and block sizes, ordinary or not (not a number,
// infinite, out of any range, a loop shorter than a sample or inverted), the
// way processBlock does. Whatever they are, every block returns (the fuzzer's
// -timeout catches one that does not), its spans cover it in time order at
// finite positions, every event lies inside it, and no note is left hanging.
// The song and sample positions that move on come from the simulated host the
// tests and the headless host share (tools/simhost), so they wrap and change
// tempo as hosts do.
//
// Where each note lies against the host's tempo map is the playback oracle
// test's to check, over its sweeps of hosts.
//
// The input, read front to back (zeros once it runs out): one byte for the
// active steps, the simulated host (see readHost), then per block a byte whose
// lowest bit says whether the transport plays, and for the tempo, the rate,
// the song position, the sample position, the loop and the block size a kind
// byte each, followed by the bytes that kind reads (see HostReport).
#include "model/GrooveTemplate.h"
#include "model/PendingNoteOffs.h"
#include "processor/PlaybackTimeline.h"
#include "support/PlaybackOracle.h"
#include "FuzzChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
    void require (bool condition, const char* what)
    {
        fuzzchecks::require (condition, "playback_timeline", what);
    }

    /** Reads the input from the front; zeros once it runs out. */
    class Reader
    {
    public:
        Reader (const uint8_t* d, size_t s) : data (d), size (s) {}

        bool empty() const { return at >= size; }
        uint8_t byte() { return at < size ? data[at++] : 0; }

        template <typename Value>
        Value raw()
        {
            uint8_t bytes[sizeof (Value)] {};
            for (auto& b : bytes)
                b = byte();
            Value value;
            std::memcpy (&value, bytes, sizeof (Value));
            return value;
        }

        /** low..high in 65536 steps. */
        double within (double low, double high) { return low + (high - low) * raw<uint16_t>() / 65535.0; }

    private:
        const uint8_t* data;
        size_t size, at = 0;
    };

    /** A simulated host: a tempo map of up to three points (jumps or ramps),
        a loop or none, cut or not, kept as positions or in whole samples,
        rounding and jitter of the reported position, and a start anywhere
        from pre-roll on. */
    swingloom::oracle::HostBehaviour readHost (Reader& in)
    {
        static constexpr double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
        static constexpr int roundings[] = { 0, 960, 1920 };
        swingloom::oracle::HostBehaviour host;
        host.sampleRate = rates[in.byte() % 5];
        const double bpm = in.within (20.0, 999.0);
        host.tempo = { { 0.0, bpm, (in.byte() & 1) != 0 } };
        for (int changes = in.byte() % 3; changes > 0; --changes)
            host.tempo.push_back ({ in.within (0.25, 8.0), bpm * in.within (0.4, 2.5), (in.byte() & 1) != 0 });
        const auto loopKind = in.byte();
        if (loopKind % 4 != 0)
        {
            const double start = in.byte() % 32 / 4.0;
            host.loop = { start, start + (1 + in.byte() % 32) / 4.0 };
            host.cutsAtLoopEnd = (loopKind & 4) != 0;
            host.loopInWholeSamples = (loopKind & 8) != 0;
            host.keepsFractionAtWrap = (loopKind & 16) != 0;
        }
        host.ppqRounding = roundings[in.byte() % 3];
        host.jitterSamples = in.byte() % 4 == 0 ? in.within (0.0, 0.004 * host.sampleRate) : 0.0;
        host.startQuarter = in.within (-2.0, 8.0);
        host.seed = in.byte();
        host.samplesToPlay = std::numeric_limits<juce::int64>::max();
        return host;
    }

    /** What the host reports for one block: each value ordinary (the
        simulated host's), carried on from the previous block, or any bit
        pattern at all. */
    struct HostReport
    {
        PlaybackTimeline::HostPosition host;
        int numSamples = 512;
        bool playing = true;

        void readNext (Reader& in, swingloom::oracle::SimulatedHost& simulated)
        {
            playing = (in.byte() & 1) != 0;

            switch (in.byte() % 3)
            {
                case 0:  host.bpm = in.raw<double>(); break;
                case 1:  break;
                default: host.bpm = in.within (20.0, 999.0); break;
            }
            switch (in.byte() % 3)
            {
                case 0:  host.sampleRate = in.raw<double>(); break;
                case 1:  break;
                default: host.sampleRate = in.within (8000.0, 192000.0); break;
            }

            // Positions the simulated host reports are filled in once the
            // block's length is read.
            bool simulatedPosition = false, simulatedTime = false;
            double stray = 0.0;
            switch (in.byte() % 5)
            {
                case 0:  host.positionInSixteenths.reset(); break;
                case 1:  host.positionInSixteenths = in.raw<double>(); break;
                case 2:  simulatedPosition = true; break;
                case 3:  simulatedPosition = true; stray = in.within (-0.1, 0.1); break; // rounded or jittered
                default: host.positionInSixteenths = in.within (-64.0, 256.0); break;
            }
            switch (in.byte() % 3)
            {
                case 0:  host.timeInSamples.reset(); break;
                case 1:  host.timeInSamples = in.raw<juce::int64>(); break;
                default: simulatedTime = true; break;
            }
            switch (in.byte() % 6)
            {
                case 0: host.loop.reset(); break;
                case 1: host.loop = PlaybackTimeline::Loop { in.raw<double>(), in.raw<double>() }; break;
                case 2:
                {
                    const double start = in.within (-16.0, 256.0);
                    host.loop = PlaybackTimeline::Loop { start, start + in.within (0.0, 64.0) };
                    break;
                }
                case 3: // a loop far shorter than a sample, or about one sample long
                {
                    const double start = in.within (-16.0, 256.0);
                    host.loop = PlaybackTimeline::Loop { start, start + in.raw<uint16_t>() * 1.0e-13 };
                    break;
                }
                case 4: break;
                default:
                {
                    const double start = in.raw<double>();
                    host.loop = PlaybackTimeline::Loop { start, start + in.within (0.0, 64.0) };
                    break;
                }
            }
            numSamples = in.byte() % 4 == 0 ? in.raw<int32_t>() : in.raw<uint16_t>() % 8193;

            // The simulated host plays this block, wrapping at its loop and
            // following its tempo map.
            const auto simulatedHost = swingloom::oracle::toHostBlock (simulated.nextBlock (juce::jlimit (1, 8192, numSamples))).position;
            if (simulatedPosition)
                host.positionInSixteenths = *simulatedHost.positionInSixteenths + stray;
            if (simulatedTime)
                host.timeInSamples = simulatedHost.timeInSamples;
        }
    };

    /** The spans cover the block from its first sample to its last, in time order, at finite positions. */
    void checkSpans (const PlaybackBlock& block, int numSamples)
    {
        require (block.numSpans >= 1 && block.numSpans <= PlaybackBlock::maxSpans, "span count");
        int next = 0;
        for (int i = 0; i < block.numSpans; ++i)
        {
            const auto& span = block.spans[(size_t) i];
            require (span.firstSample == next && span.numSamples >= 0, "spans not in time order");
            require (std::isfinite (span.position) && std::isfinite (span.playFrom) && ! std::isnan (span.playUntil),
                     "span position not finite");
            next += span.numSamples;
        }
        require (next == std::max (0, numSamples), "spans do not cover the block");
    }

    /** Every step sounds, and a grouped block plays four subdivisions over steps 4 to 7. */
    std::unique_ptr<GrooveTemplate> makeGroove()
    {
        auto groove = std::make_unique<GrooveTemplate>();
        GroupedBlock block;
        block.startStep = 4;
        block.endStep = 7;
        block.subdivisions = 4;
        block.id = 1000;
        groove->groupedBlocks.push_back (block);
        return groove;
    }

    struct QuietLogger : juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static QuietLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);

    static const auto groove = makeGroove();

    Reader in (data, size);
    const int activeSteps = 1 + in.byte() % 64;
    auto behaviour = readHost (in);

    swingloom::oracle::SimulatedHost simulated (behaviour);

    PlaybackTimeline timeline;
    auto pending = std::make_unique<PendingNoteOffs>();
    juce::MidiBuffer buffer;
    fuzzchecks::SoundingNotes notes { "playback_timeline" };
    HostReport report;

    for (int block = 0; block < 64 && ! in.empty(); ++block)
    {
        report.readNext (in, simulated);
        if (! report.playing)
        {
            // As processBlock does while the transport stands.
            timeline.stop();
            buffer.clear();
            pending->flush (buffer, 0);
            notes.follow (buffer, 1);
            continue;
        }

        const auto played = timeline.advance (report.host, report.numSamples);
        checkSpans (played.playback, report.numSamples);
        if (played.relocated)
            pending->endSoundingNotesAtNextBlock();

        groove->generateMidiEvents (buffer, report.numSamples, report.host.bpm, report.host.sampleRate,
                                   played.playback, activeSteps, *pending);
        notes.follow (buffer, report.numSamples);
    }

    // The transport stops: whatever still sounds ends in the next block.
    buffer.clear();
    pending->flush (buffer, 0);
    notes.follow (buffer, 1);
    require (! notes.any() && pending->getNumSounding() == 0, "a note left hanging");
    return 0;
}
