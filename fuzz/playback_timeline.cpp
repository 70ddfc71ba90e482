// Drives the playback timeline and the span renderer block after block with
// the host values the fuzzer chooses: tempos, rates, song and sample
// positions, loop points and block sizes, ordinary or not (not a number,
// infinite, out of any range, a loop shorter than a sample or inverted), the
// way processBlock does. Whatever they are, every block returns (the fuzzer's
// -timeout catches one that does not), its spans cover it in time order at
// finite positions, every event lies inside it, and no note is left hanging.
//
// The input, read front to back (zeros once it runs out): one byte for the
// active steps, then per block a byte whose lowest bit says whether the
// transport plays, and for the tempo, the rate, the song position, the sample
// position, the loop and the block size a kind byte each, followed by the
// bytes that kind reads (see HostReport).
#include "model/GrooveTemplate.h"
#include "model/PendingNoteOffs.h"
#include "processor/PlaybackTimeline.h"
#include "FuzzChecks.h"

#include <cstring>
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

    /** What the host reports for one block: each value ordinary, carried on
        from the previous block, or any bit pattern at all. */
    struct HostReport
    {
        PlaybackTimeline::HostPosition host;
        int numSamples = 512;
        bool playing = true;

        void readNext (Reader& in)
        {
            const auto previous = *this;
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

            // Where the previous block's host position would have moved on to.
            const auto movedOn = previous.host.positionInSixteenths.value_or (0.0)
                               + previous.numSamples * previous.host.bpm / (previous.host.sampleRate * 15.0);
            switch (in.byte() % 5)
            {
                case 0:  host.positionInSixteenths.reset(); break;
                case 1:  host.positionInSixteenths = in.raw<double>(); break;
                case 2:  host.positionInSixteenths = movedOn; break;
                case 3:  host.positionInSixteenths = movedOn + in.within (-0.1, 0.1); break; // rounded or jittered
                default: host.positionInSixteenths = in.within (-64.0, 256.0); break;
            }
            switch (in.byte() % 3)
            {
                case 0:  host.timeInSamples.reset(); break;
                case 1:  host.timeInSamples = in.raw<juce::int64>(); break;
                default: // wraps around rather than overflow
                    host.timeInSamples = static_cast<juce::int64> (static_cast<uint64_t> (previous.host.timeInSamples.value_or (0))
                                                                   + static_cast<uint64_t> (previous.numSamples));
                    break;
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

    PlaybackTimeline timeline;
    auto pending = std::make_unique<PendingNoteOffs>();
    juce::MidiBuffer buffer;
    fuzzchecks::SoundingNotes notes { "playback_timeline" };
    HostReport report;

    for (int block = 0; block < 64 && ! in.empty(); ++block)
    {
        report.readNext (in);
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
