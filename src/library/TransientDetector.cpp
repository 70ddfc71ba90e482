#include "library/TransientDetector.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <iterator>
#include <limits>
#include <optional>

namespace
{
    constexpr int hopSize = TransientDetector::hopSize;
    constexpr int halfFrame = TransientDetector::frameSize / 2;
    constexpr int shortWindow = 256;
    constexpr int thresholdFramesBefore = 50;
    constexpr int thresholdFramesAfter = 49;
    constexpr int peakNeighbourhood = 2;
    constexpr int prominenceFrames = halfFrame / hopSize;
    constexpr int refinementRadius = 128;
    constexpr int refinementAttack = 32;
    constexpr int filterWarmUp = TransientDetector::frameSize;
    constexpr int velocityWindow = 256;
    constexpr float velocityGain = 5.0f;
    constexpr float deviationGuard = 0.0001f;
    constexpr int tracedPeaks = 5;

    /** A band's powers this far below its loudest 256 samples within a second
        either way count as silence there: a rise out of near-silence is
        measured from there, not from the last bit of noise or ring. Following
        the band's local level lets a quiet hat speak where only a kick is loud,
        and a quiet passage speak after a loud one. */
    constexpr double silenceBelowLocalLoudest = 1.0e-4;
    constexpr double localLevelSeconds = 1.0;

    /** Below this power relative to the loudest stretch of the whole signal
        everything counts as silence: the wobble of a cymbal or the rumble of
        noise, faded 60 dB below the loudest hit, never reads as a hit. */
    constexpr double silenceBelowLoudest = 1.0e-6;

    /** The least summed rise (in nepers of power) that can be a hit, per unit
        of the threshold multiplier: about 6 dB at the import's sensitivity. */
    constexpr float riseFloorPerMultiplier = 0.8f;

    /** Median absolute deviation times this estimates a standard deviation. */
    constexpr float deviationPerMad = 1.4826f;

    //==============================================================================
    /** The three frequency bands a frame's features follow: the low band
        holds kicks and the boom of toms, the middle band the body of snares
        and claps, the high band hats, cymbals and the snap of every attack.
        The whole signal is counted beside them where a hit is placed. */
    enum Band { lowBand, middleBand, highBand, wholeSignal, numSignals };
    constexpr int numBands = 3;
    constexpr double lowBandTop = 150.0; // Hz
    constexpr double highBandBottom = 4000.0;

    /** A hit rises across its frame's point in at least one band; the low
        band's ripple (one cycle of a 40 Hz boom lasts 1100 samples at 44.1 kHz)
        is evened out by comparing whole half frames there. */
    constexpr int attackWindow[numBands] = { halfFrame, shortWindow, shortWindow };

    /** How much each band's rise counts. The low band is narrow, so its power
        over a half frame varies far more from one stretch of noise or rumble
        to the next than the wider bands' powers do. */
    constexpr double bandWeight[numBands] = { 0.5, 1.0, 1.0 };

    /** A band's rise counts towards a hit only beyond its ripple. In a wet
        recording a reverb's tail swells and sags in every band, and its swells
        rise as far as a quiet hit does; in a dry one a band only decays
        between hits. A band's ripple around a frame is the upper quartile of
        its rises within a second either way (0 where it mostly decays), and a
        rise counts only beyond this many times that: between how far the
        swells of a room as loud as the loop rise and how far the ghost notes
        of a loop in a room 6 dB below it do. */
    constexpr double rippleQuantile = 0.75;
    constexpr double rippleSeconds = 1.0;
    constexpr double hitBeyondRipple = 5.75;
    constexpr int rippleBlockFrames = 32; ///< neighbouring frames that share one ripple
    constexpr int rippleSampleFrames = 4; ///< of the frames within the second, every this many are counted

    /** How far (in nepers of power) a band's power swings by itself from one
        window to the next once it carries a tail rather than silence. The low
        band is narrow: over a half frame its power swings by about a neper
        from one stretch of a boom or rumble to the next, so where it ripples
        a rise there counts only beyond one and a half (6.5 dB). Where a band
        only decays between hits, as in a dry recording, every rise counts:
        the spread is phased in as the ripple grows, reached at a twentieth of
        it. */
    constexpr double bandSpread[numBands] = { 1.5, 0.0, 0.0 };
    constexpr double spreadPerRipple = 20.0;

    /** The signal whose local level sets what counts as silence in each: the
        low band is too narrow for its own level, since noise and rumble there
        swing far from one stretch to the next, so it follows the whole signal. */
    constexpr Band levelSignal[numSignals] = { wholeSignal, middleBand, highBand, wholeSignal };

    /** The filter of the span between two frequencies: each edge filtered
        twice for steepness, the edges below the Nyquist frequency of low
        rates. Its biquads run in cascade over a block in one pass, their
        state kept from block to block. */
    class BandFilter
    {
    public:
        BandFilter (double bottom, double top, double sampleRate)
        {
            addEdge (juce::IIRCoefficients::makeLowPass (sampleRate, std::min (top, 0.4 * sampleRate)));
            addEdge (juce::IIRCoefficients::makeHighPass (sampleRate, std::min (bottom, 0.4 * sampleRate)));
        }

        /** The filter's delay, in samples, of a wave at the frequency. */
        double delayAt (double frequency, double sampleRate) const
        {
            const auto z = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
            // Each polynomial c0 + c1 z + c2 z² in z = e^(-jw) delays by Re (z p'(z) / p(z)).
            const auto delayOf = [z] (double c0, double c1, double c2) {
                return std::real ((c1 * z + 2.0 * c2 * z * z) / (c0 + c1 * z + c2 * z * z));
            };
            double delay = 0.0;
            for (int k = 0; k < numStages; ++k)
            {
                const auto* c = stages[(size_t) k].c;
                delay += delayOf (c[0], c[1], c[2]) - delayOf (1.0, c[3], c[4]);
            }
            return delay;
        }

        void process (float* samples, int numSamples)
        {
            if (numStages == 2)
                run<2> (samples, numSamples);
            else if (numStages == 4)
                run<4> (samples, numSamples);
        }

    private:
        struct Stage
        {
            float c[5];      ///< b0, b1, b2, a1, a2, normalised
            float v1, v2;    ///< the transposed direct form's state
        };

        void addEdge (const juce::IIRCoefficients& edge)
        {
            for (int twice = 0; twice < 2; ++twice)
            {
                auto& stage = stages[(size_t) numStages++];
                std::copy (edge.coefficients, edge.coefficients + 5, stage.c);
                stage.v1 = stage.v2 = 0.0f;
            }
        }

        template <int count>
        void run (float* samples, int numSamples)
        {
            float b0[count], b1[count], b2[count], a1[count], a2[count], v1[count], v2[count];
            for (int k = 0; k < count; ++k)
            {
                const auto& stage = stages[(size_t) k];
                b0[k] = stage.c[0], b1[k] = stage.c[1], b2[k] = stage.c[2], a1[k] = stage.c[3], a2[k] = stage.c[4];
                v1[k] = stage.v1, v2[k] = stage.v2;
            }
            for (int i = 0; i < numSamples; ++i)
            {
                float x = samples[i];
               #pragma GCC unroll 4
                for (int k = 0; k < count; ++k)
                {
                    const float y = b0[k] * x + v1[k];
                    v1[k] = b1[k] * x - a1[k] * y + v2[k];
                    v2[k] = b2[k] * x - a2[k] * y;
                    x = y;
                }
                samples[i] = x;
            }
            // A state decayed to a denormal would slow every later block.
            for (int k = 0; k < count; ++k)
            {
                stages[(size_t) k].v1 = std::abs (v1[k]) < 1.0e-8f ? 0.0f : v1[k];
                stages[(size_t) k].v2 = std::abs (v2[k]) < 1.0e-8f ? 0.0f : v2[k];
            }
        }

        std::array<Stage, 4> stages {};
        int numStages = 0;
    };

    /** Four lanes of samples, worked on as one. */
    using Lanes = float __attribute__ ((vector_size (4 * sizeof (float))));
    constexpr int numLanes = 4;

    /** Four cascades of four biquads (each edge filtered twice, as a band's
        edges are), run side by side: one step serves all four lanes. A lane
        with fewer edges passes its last stages through unchanged. Its state
        is kept from block to block. */
    class LaneCascade
    {
    public:
        static constexpr int numStages = 4;

        LaneCascade()
        {
            for (auto& stage : stages)
                stage = { Lanes {} + 1.0f, Lanes {}, Lanes {}, Lanes {}, Lanes {} };
        }

        /** Sets a lane's edges, each filtered twice, from the first stage on. */
        void setEdges (int lane, std::initializer_list<juce::IIRCoefficients> edges)
        {
            int k = 0;
            for (const auto& edge : edges)
                for (int twice = 0; twice < 2; ++twice, ++k)
                {
                    const auto* c = edge.coefficients;
                    stages[k].b0[lane] = c[0], stages[k].b1[lane] = c[1], stages[k].b2[lane] = c[2];
                    stages[k].a1[lane] = c[3], stages[k].a2[lane] = c[4];
                }
        }

        /** Filters `count` samples, every `stride`th of the input, handing
            each sample's four lanes to `use (index, lanes)`. */
        template <typename Use>
        void run (const float* input, int count, int stride, Use&& use)
        {
            Lanes v1[numStages], v2[numStages];
            for (int k = 0; k < numStages; ++k)
                v1[k] = state[k][0], v2[k] = state[k][1];
            for (int i = 0; i < count; ++i)
            {
                Lanes x = Lanes {} + input[i * stride];
               #pragma GCC unroll 4
                for (int k = 0; k < numStages; ++k)
                {
                    const auto& c = stages[k];
                    const Lanes y = c.b0 * x + v1[k];
                    v1[k] = c.b1 * x - c.a1 * y + v2[k];
                    v2[k] = c.b2 * x - c.a2 * y;
                    x = y;
                }
                use (i, x);
            }
            for (int k = 0; k < numStages; ++k)
                state[k][0] = v1[k], state[k][1] = v2[k];
        }

        /** Called after each block: a state decayed to a denormal would slow
            every later block. */
        void flushDenormals()
        {
            for (auto& stage : state)
                for (auto& value : stage)
                    for (int lane = 0; lane < numLanes; ++lane)
                        value[lane] = std::abs (value[lane]) < 1.0e-8f ? 0.0f : value[lane];
        }

    private:
        struct Stage
        {
            Lanes b0, b1, b2, a1, a2; ///< normalised, one for each lane
        };
        Stage stages[numStages];
        Lanes state[numStages][2] {}; ///< the transposed direct form's state
    };

    class HopPowers;

    /** The three bands' filters run side by side over the signal, one lane
        for each band, each edge filtered twice for steepness, the edges
        below the Nyquist frequency of low rates; the fourth lane passes the
        whole signal through. */
    class BandFilters
    {
    public:
        explicit BandFilters (double sampleRate)
        {
            const double lowTop = std::min (lowBandTop, 0.4 * sampleRate);
            const double highBottom = std::min (highBandBottom, 0.4 * sampleRate);
            const auto lowPass = [sampleRate] (double f) { return juce::IIRCoefficients::makeLowPass (sampleRate, f); };
            const auto highPass = [sampleRate] (double f) { return juce::IIRCoefficients::makeHighPass (sampleRate, f); };
            cascade.setEdges (lowBand, { lowPass (lowTop) });
            cascade.setEdges (middleBand, { lowPass (highBottom), highPass (lowTop) });
            cascade.setEdges (highBand, { highPass (highBottom) });
        }

        /** Filters the block (which starts on a hop) into the middle and
            high bands' signals, and adds each hop's power to the powers of
            the three bands and of the whole signal. */
        void process (const float* block, int length, float* middle, float* high, std::vector<HopPowers>& powers);

        /** Filters a stretch into each band's signal. */
        void split (const float* input, int length, std::array<std::vector<float>, numBands>& bands)
        {
            for (auto& band : bands)
                band.resize ((size_t) length);
            cascade.run (input, length, 1, [&bands] (int i, Lanes x) {
                for (size_t b = 0; b < (size_t) numBands; ++b)
                    bands[b][(size_t) i] = x[b];
            });
        }

    private:
        LaneCascade cascade;
    };
    static_assert (wholeSignal == numBands && numSignals == numLanes, "the whole signal takes the bands' fourth lane");

    /** The middle band split at 300, 600 and 1200 Hz, for telling a fresh
        hit from the ring of another: a soft snare under an open hat's ring
        rises in its body's octave while the ring fills the rest of the band.
        They are filtered from the middle band's signal taken at a lower
        rate, every `decimation` samples, as nothing of it lies far above
        4 kHz. */
    constexpr int numSubBands = 4;
    constexpr double subBandEdges[numSubBands + 1] = { 150.0, 300.0, 600.0, 1200.0, 4000.0 };
    constexpr double lowestSubBandRate = 9000.0;

    /** The octaves' rises are read over this many samples after a frame's
        point (the high band's too, where a hit is fitted): over fewer, the
        partials of a ring that beat within an octave swing its power as far
        as a soft hit raises it. */
    constexpr int subBandWindow = 2 * shortWindow;

    /** How many samples of the signal one sample of a band's parts stands
        for, taken at no less than the lowest rate: a power of two that
        divides the hop. */
    int decimationFor (double sampleRate, double lowestRate)
    {
        int factor = 1;
        while (factor < hopSize && sampleRate / (2 * factor) >= lowestRate)
            factor *= 2;
        return factor;
    }

    /** The high band split in half octaves at 6.8, 9.6 and 13.6 kHz, for
        telling a soft hat from the ring of a louder one before it: the soft
        hat's stick rises in several half octaves at once, where the ring's
        swells rise in one. They are filtered from the high band's signal
        taken at 44.1 kHz or more (every `decimation` samples of a file at
        88.2 kHz and above, whose little power above 22 kHz then folds into
        them): a file's own rate up to 48 kHz. */
    constexpr int numHighParts = 4;
    constexpr double highPartEdges[numHighParts + 1] = { 4800.0, 6790.0, 9600.0, 13580.0, 19200.0 };
    constexpr double lowestHighPartRate = 44100.0;
    static_assert (numHighParts == numSubBands, "the half octaves run in the octaves' four lanes");

    /** Four spans' filters, run side by side over a band's signal taken
        every `decimation` samples: one lane for each span (the middle band's
        octaves, or the high band's half octaves), each edge filtered twice
        as the bands' edges are, so every step serves all four at once.
        Their state is kept from block to block. */
    class OctaveFilters
    {
    public:
        OctaveFilters (const double (&spanEdges)[numSubBands + 1], double rate)
        {
            for (int b = 0; b < numSubBands; ++b)
                cascade.setEdges (b, { juce::IIRCoefficients::makeLowPass (rate, std::min (spanEdges[b + 1], 0.4 * rate)),
                                       juce::IIRCoefficients::makeHighPass (rate, std::min (spanEdges[b], 0.4 * rate)) });
        }

        /** Filters every `decimation`th sample of the block (which starts on
            a hop) and adds each hop's power to each span's powers. */
        void process (const float* band, int length, int decimation, std::vector<HopPowers>& powers);

    private:
        LaneCascade cascade;
    };

    /** The mean of the buffer's channels as one channel; a buffer flagged as
        cleared gives silence. A sample that is not a finite number (a damaged
        float file) counts as silence, in its channel and in the mean: one such
        sample would otherwise poison every power summed after it. A buffer of
        one channel of finite samples is read where it lies; `mixed` holds
        the mean of any other. */
    const float* monoOf (const juce::AudioBuffer<float>& buffer, std::vector<float>& mixed)
    {
        const int numSamples = buffer.getNumSamples();
        const int numChannels = buffer.getNumChannels();
        if (numChannels == 1 && ! buffer.hasBeenCleared())
        {
            const float* samples = buffer.getReadPointer (0);
            if (std::all_of (samples, samples + numSamples, [] (float sample) { return std::isfinite (sample); }))
                return samples;
        }

        auto& mono = mixed;
        mono.assign ((size_t) numSamples, 0.0f);
        if (buffer.hasBeenCleared())
            return mono.data();

        const float gain = 1.0f / (float) numChannels;
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* samples = buffer.getReadPointer (channel);
            for (int i = 0; i < numSamples; ++i)
                if (std::isfinite (samples[i]))
                    mono[(size_t) i] += gain * samples[i];
        }

        for (auto& sample : mono)
            if (! std::isfinite (sample))
                sample = 0.0f;
        return mono.data();
    }

    //==============================================================================
    /** The power of one signal over stretches that start and end on a hop (or
        beyond the signal's ends), from the sum of squares of every hop; each
        stretch is summed from its own hops, so a quiet stretch late in a long
        loud signal keeps its precision. Before its start and after its end the
        signal counts as sounding at its quietest: a recording that opens on a
        hit rises there out of silence, one that opens on its own hiss or hum
        does not. */
    class HopPowers
    {
    public:
        explicit HopPowers (int numSamplesToCome) : numSamples (numSamplesToCome)
        {
            hopSums.reserve ((size_t) (numSamples / hopSize + 1));
        }

        /** Adds `count` samples of the signal given by the sum of their
            squares, none of them past the end of the hop being summed. */
        void appendSum (double squares, int count)
        {
            current += squares;
            appended += count;
            if (appended % hopSize == 0 || appended == numSamples)
            {
                hopSums.push_back (current);
                current = 0.0;
            }
        }

        /** Called once every sample has been added. */
        void finish()
        {
            quietest = numSamples < halfFrame ? 0.0 : std::numeric_limits<double>::max();
            for (juce::int64 start = 0; start + halfFrame <= numSamples; start += halfFrame)
                quietest = std::min (quietest, power (start, halfFrame));
        }

        /** Mean power of samples [start, start + length); both ends on a hop. */
        double power (juce::int64 start, int length) const
        {
            const auto from = juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, start);
            const auto to = juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, start + length);
            jassert (from == numSamples || from % hopSize == 0);
            jassert (to == numSamples || to % hopSize == 0);

            double sum = 0.0;
            for (auto hop = hopIndex (from); hop < hopIndex (to); ++hop)
                sum += hopSums[(size_t) hop];
            const auto outside = (double) (length - (to - from));
            return (sum + outside * quietest) / length;
        }

        /** The mean power of the `length` samples from every hop, in order. */
        std::vector<double> windowPowers (int length) const
        {
            std::vector<double> powers (hopSums.size());
            for (size_t hop = 0; hop < powers.size(); ++hop)
                powers[hop] = power ((juce::int64) hop * hopSize, length);
            return powers;
        }

        /** The power each sample beyond the signal's ends counts with. */
        double quietestPower() const { return quietest; }

    private:
        juce::int64 hopIndex (juce::int64 position) const
        {
            return position == numSamples ? (juce::int64) hopSums.size() : position / hopSize;
        }

        int numSamples;
        juce::int64 appended = 0;
        double current = 0.0;
        std::vector<double> hopSums; ///< the sum of squares of every hop, the last one perhaps shorter
        double quietest = 0.0;
    };

    void BandFilters::process (const float* block, int length, float* middle, float* high, std::vector<HopPowers>& powers)
    {
        for (int first = 0; first < length; first += hopSize)
        {
            const int count = std::min (hopSize, length - first);
            Lanes squares {};
            cascade.run (block + first, count, 1, [&] (int i, Lanes x) {
                middle[first + i] = x[middleBand];
                high[first + i] = x[highBand];
                squares += x * x;
            });
            for (int s = 0; s < numSignals; ++s)
                powers[(size_t) s].appendSum (squares[s], count);
        }
        cascade.flushDenormals();
    }

    void OctaveFilters::process (const float* band, int length, int decimation, std::vector<HopPowers>& powers)
    {
        using Sums = double __attribute__ ((vector_size (numSubBands * sizeof (double))));
        const int count = (length + decimation - 1) / decimation;
        const int perHop = hopSize / decimation;
        for (int first = 0; first < count; first += perHop)
        {
            Sums squares {};
            cascade.run (band + first * decimation, std::min (count, first + perHop) - first, decimation,
                         [&squares] (int, Lanes x) { squares += __builtin_convertvector (x * x, Sums); });
            for (int b = 0; b < numSubBands; ++b)
                powers[(size_t) b].appendSum (squares[b] * decimation, std::min (hopSize, length - first * decimation));
        }
        cascade.flushDenormals();
    }

    /** The largest value within `radius` entries either way of every entry. */
    std::vector<double> runningMaximum (const std::vector<double>& values, int radius)
    {
        const int size = (int) values.size();
        std::vector<double> result (values.size());
        std::deque<int> candidates; // indices of falling values, the largest first

        for (int end = 0; end < size + radius; ++end)
        {
            if (end < size)
            {
                while (! candidates.empty() && values[(size_t) candidates.back()] <= values[(size_t) end])
                    candidates.pop_back();
                candidates.push_back (end);
            }

            const int centre = end - radius;
            if (centre < 0)
                continue;
            while (candidates.front() < centre - radius)
                candidates.pop_front();
            result[(size_t) centre] = values[(size_t) candidates.front()];
        }
        return result;
    }

    /** What the frames are measured on: the mono signal, the power of each
        band and of the whole signal at every hop, and for each of them the
        power that counts as silence around every hop. The bands are filtered
        block by block and never held whole. */
    struct Analysis
    {
        std::vector<float> mixed;
        const float* mono;
        int length;
        double sampleRate;
        std::vector<HopPowers> powers;
        std::vector<HopPowers> subPowers;
        std::vector<HopPowers> highParts;
        std::vector<std::vector<double>> silence; ///< per signal, per hop
        static constexpr int blockLength = 4096;   ///< samples filtered at a time

        Analysis (const juce::AudioBuffer<float>& buffer, double rate)
            : mono (monoOf (buffer, mixed)), length (buffer.getNumSamples()), sampleRate (rate)
        {
            const int numSamples = length;
            for (int s = 0; s < numSignals; ++s)
                powers.emplace_back (numSamples);

            BandFilters filters (sampleRate);
            const int decimation = decimationFor (sampleRate, lowestSubBandRate);
            const int highDecimation = decimationFor (sampleRate, lowestHighPartRate);
            OctaveFilters octaves (subBandEdges, sampleRate / decimation);
            OctaveFilters halfOctaves (highPartEdges, sampleRate / highDecimation);
            for (int b = 0; b < numSubBands; ++b)
            {
                subPowers.emplace_back (numSamples);
                highParts.emplace_back (numSamples);
            }

            float middle[blockLength], high[blockLength];
            for (int start = 0; start < numSamples; start += blockLength)
            {
                const int count = std::min (blockLength, numSamples - start);
                filters.process (mono + start, count, middle, high, powers);
                octaves.process (middle, count, decimation, subPowers);
                halfOctaves.process (high, count, highDecimation, highParts);
            }
            for (auto& subBand : subPowers)
                subBand.finish();
            for (auto& part : highParts)
                part.finish();

            for (auto& signalPowers : powers)
                signalPowers.finish();

            const auto whole = powers[wholeSignal].windowPowers (shortWindow);
            const double loudest = whole.empty() ? 0.0 : *std::max_element (whole.begin(), whole.end());
            const double absoluteSilence = loudest * silenceBelowLoudest + 1.0e-20;
            const int localHops = std::max (1, (int) (localLevelSeconds * sampleRate / hopSize));

            // The loudest around every hop of each signal a level follows,
            // computed once: several signals follow the whole signal's.
            std::vector<double> localLoudest[numSignals];
            for (const auto signal : levelSignal)
                if (localLoudest[signal].empty())
                    localLoudest[signal] = runningMaximum (signal == wholeSignal ? whole
                                                                                 : powers[(size_t) signal].windowPowers (shortWindow),
                                                           localHops);

            for (int s = 0; s < numSignals; ++s)
            {
                auto level = localLoudest[levelSignal[s]];
                for (auto& value : level)
                    value = std::max (absoluteSilence, value * silenceBelowLocalLoudest);
                silence.push_back (std::move (level));
            }
        }

        int numSamples() const { return length; }

        /** The power that counts as silence for the signal around a sample. */
        double silenceAt (int signal, juce::int64 position) const
        {
            const auto& levels = silence[(size_t) signal];
            if (levels.empty())
                return 1.0e-20;
            const auto hop = juce::jlimit ((juce::int64) 0, (juce::int64) levels.size() - 1, position / hopSize);
            return levels[(size_t) hop];
        }

        /** Natural log of the ratio of two powers of a signal, counted from
            what is silence for it around the position. */
        double rise (int signal, juce::int64 position, double after, double before) const
        {
            const double floor = silenceAt (signal, position);
            return std::log ((after + floor) / (before + floor));
        }
    };

    //==============================================================================
    using BandRises = std::array<float, numBands>;

    /** A frame is 2048 samples around its point (64 × its index). Its three
        features are the rises of its bands from the half frame before the point
        to the stretch after it. A decaying tail never rises; a hit does, in
        whichever band it stands out. */
    BandRises bandRisesAt (const Analysis& analysis, juce::int64 point)
    {
        BandRises rises {};
        for (int b = 0; b < numBands; ++b)
        {
            const auto& band = analysis.powers[(size_t) b];
            rises[(size_t) b] = (float) analysis.rise (b, point, band.power (point, attackWindow[b]),
                                                       band.power (point - halfFrame, halfFrame));
        }
        return rises;
    }

    /** The value the share of the way through the values in order (which
        it reorders). */
    template <typename Value>
    Value quantileOf (std::vector<Value>& values, double share)
    {
        const auto at = values.begin() + (std::ptrdiff_t) (share * (double) (values.size() - 1));
        std::nth_element (values.begin(), at, values.end());
        return *at;
    }

    /** Each band's ripple around every frame: the upper quartile of its rises
        within a second either way, never below 0. A signal shorter than two
        seconds counts as rising by nothing beyond its ends, so its few hits
        are no ripple of its own. Neighbouring frames share one estimate. A
        rise that is not a number (where a damaged file's samples overflow the
        filters) counts as none. */
    std::vector<BandRises> rippleOf (const std::vector<BandRises>& rises, double sampleRate)
    {
        const int numFrames = (int) rises.size();
        const int reach = std::max (1, (int) (rippleSeconds * sampleRate / hopSize));
        constexpr int step = rippleSampleFrames;
        std::vector<BandRises> ripple (rises.size());
        const auto riseAt = [&rises, numFrames] (int frame, size_t band) {
            const float rise = frame >= 0 && frame < numFrames ? rises[(size_t) frame][band] : 0.0f;
            return std::isnan (rise) ? 0.0f : rise;
        };

        // The rises counted, every `step`th frame from `heldFrom` up to
        // `heldTo`, kept in order as the stretch slides on from block to block.
        std::array<std::vector<float>, numBands> held;
        int heldFrom = 0, heldTo = 0;
        for (int start = 0; start < numFrames; start += rippleBlockFrames)
        {
            const int end = std::min (numFrames, start + rippleBlockFrames);
            const int centre = (start + end) / 2;
            const bool shortSignal = numFrames < 2 * reach;
            const int from = shortSignal ? centre - reach : std::max (0, centre - reach);
            const int to = shortSignal ? centre + reach : std::min (numFrames, centre + reach);

            // The first frame after those held that the same steps reach.
            const int heldEnd = heldFrom + (heldTo - heldFrom + step - 1) / step * step;
            const bool slides = start > 0 && from >= heldFrom && (from - heldFrom) % step == 0 && from <= heldEnd && to >= heldTo;
            for (size_t b = 0; b < (size_t) numBands; ++b)
            {
                auto& window = held[b];
                if (slides)
                {
                    for (int k = heldFrom; k < from; k += step)
                    {
                        const float rise = riseAt (k, b);
                        window.erase (std::lower_bound (window.begin(), window.end(), rise));
                    }
                    for (int k = heldEnd; k < to; k += step)
                    {
                        const float rise = riseAt (k, b);
                        window.insert (std::upper_bound (window.begin(), window.end(), rise), rise);
                    }
                }
                else
                {
                    window.clear();
                    for (int k = from; k < to; k += step)
                        window.push_back (riseAt (k, b));
                    std::sort (window.begin(), window.end());
                }
                const auto quantile = window[(size_t) (rippleQuantile * (double) (window.size() - 1))];
                for (int frame = start; frame < end; ++frame)
                    ripple[(size_t) frame][b] = std::max (0.0f, quantile);
            }
            heldFrom = from;
            heldTo = to;
        }
        return ripple;
    }

    /** The least rise that counts in a band of the ripple: beyond the ripple
        by its multiple, and beyond the band's own spread where it ripples. */
    double riseGate (size_t band, float ripple)
    {
        return std::max (hitBeyondRipple * ripple, std::min (bandSpread[band], spreadPerRipple * ripple));
    }

    /** The novelty of a frame: the weighted sum of its bands' rises beyond
        their gates over the bands' ripple. */
    float noveltyOf (const BandRises& rises, const BandRises& ripple)
    {
        double sum = 0.0;
        for (size_t b = 0; b < (size_t) numBands; ++b)
        {
            if (rises[b] > riseGate (b, ripple[b]))
                sum += bandWeight[b] * rises[b];
        }
        return (float) sum;
    }

    struct LocalStatistics
    {
        float level, deviation;
    };

    /** The level and spread of the curve around a frame, in their robust
        forms (median, and the median absolute deviation scaled to a standard
        deviation): the few frames of a loud hit do not raise the threshold for
        the quieter hits around it. Beyond the ends the curve counts as 0. The
        window is the caller's, reused from frame to frame. */
    LocalStatistics localStatisticsAt (const std::vector<float>& curve, int j, std::vector<float>& window)
    {
        const int numFrames = (int) curve.size();
        const auto median = [] (std::vector<float>& values) {
            const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
            std::nth_element (values.begin(), middle, values.end());
            return *middle;
        };

        window.clear();
        for (int k = j - thresholdFramesBefore; k <= j + thresholdFramesAfter; ++k)
            window.push_back (k >= 0 && k < numFrames ? curve[(size_t) k] : 0.0f);
        const float level = median (window);
        for (auto& value : window)
            value = std::abs (value - level);
        return { level, deviationPerMad * median (window) };
    }

    /** A frame is a peak when it rises strictly above the two frames before it
        and is not below the two after it; beyond the ends the curve counts as
        0, so the first and last frames can be peaks. The median filter turns
        a one-frame spike of the curve into a two-frame plateau, so the first
        frame of a plateau has to count as the peak. */
    bool isPeak (const std::vector<float>& curve, int j)
    {
        const int numFrames = (int) curve.size();
        const auto at = [&] (int k) { return k >= 0 && k < numFrames ? curve[(size_t) k] : 0.0f; };
        const float v = curve[(size_t) j];
        for (int offset = 1; offset <= peakNeighbourhood; ++offset)
            if (! (v > at (j - offset) && v >= at (j + offset)))
                return false;
        return true;
    }

    /** False for a ripple on the slope of a larger peak: a higher point of the
        curve lies within a half frame on either side, and the curve does not
        fall to half the peak's height on the way there. A hit's low band
        starts to rise a half frame before the hit, and its ripple must not
        read as a hit of its own. */
    bool standsOut (const std::vector<float>& curve, int j)
    {
        const int numFrames = (int) curve.size();
        const float v = curve[(size_t) j];

        for (int direction : { -1, 1 })
        {
            float lowest = v;
            for (int k = j + direction, steps = 0; k >= 0 && k < numFrames && steps < prominenceFrames;
                 k += direction, ++steps)
            {
                lowest = std::min (lowest, curve[(size_t) k]);
                if (lowest < 0.5f * v)
                    break;
                if (curve[(size_t) k] > v)
                    return false;
            }
        }
        return true;
    }

    /** A peak of the curve that stands out of it and exceeds its threshold. */
    struct Peak
    {
        int frame;
        float value, level, deviation, threshold;
    };

    /** The peaks of the curve, in order: frames that rise above their
        neighbours, stand out of the slope of a larger peak and exceed the
        adaptive threshold (the local median plus the multiplier times the
        local spread of the level curve, the curve itself unless given, and
        never less than the floor). Of two peaks closer than the gap the
        earlier is kept. */
    std::vector<Peak> pickPeaks (const std::vector<float>& curve, float multiplier, float floor, int minGapFrames,
                                 const std::vector<float>* levelCurve = nullptr)
    {
        std::vector<Peak> peaks;
        std::vector<float> window;
        window.reserve (thresholdFramesBefore + thresholdFramesAfter + 1);
        int last = -minGapFrames;
        for (int j = 0; j < (int) curve.size(); ++j)
        {
            if (! isPeak (curve, j) || ! standsOut (curve, j))
                continue;

            const float value = curve[(size_t) j];
            const auto [level, deviation] = localStatisticsAt (levelCurve != nullptr ? *levelCurve : curve, j, window);
            const float threshold = std::max (floor, level + deviation * multiplier);
            if (! (value > threshold) || j - last < minGapFrames)
                continue;

            peaks.push_back ({ j, value, level, deviation, threshold });
            last = j;
        }
        return peaks;
    }

    //==============================================================================
    /** A fresh hit is told from the ring of the hits before it by its shape
        across the bands. Each band's rise over its level before a frame is
        what a hit of the file's own shape would add to what the band already
        holds: a band full of ring barely rises, a quiet one rises fully. So a
        soft snare under an open hat's ring rises in its body's octave and
        only a little where the hat rings, as the snare's shape predicts, while
        a mode that beats or a tone that glides rises in one band and falls in
        the next, as no hit's shape does. The bands the shape is fitted across:
        the low band, the middle band's octaves and the high band. */
    constexpr int numFitBands = 2 + numSubBands;
    using FitBands = std::array<float, numFitBands>;
    constexpr Band containingBand[numFitBands] = { lowBand, middleBand, middleBand, middleBand, middleBand, highBand };

    /** The most shapes learnt from a file's clearest hits (a kick, a snare,
        a hat and a tom, say), and how alike two shapes are where they count
        as one: the sum over the bands of the square roots of their shares'
        products (1 for equal shapes). */
    constexpr size_t maxHitShapes = 4;
    constexpr double sameShape = 0.9;

    /** How far (in nepers) each band's rise predicted by a fitted hit counts
        for nothing: an open hat's ring swells by 0.2 to 0.7 in several bands
        at once, which a soft hat's shape explains, where a soft snare under
        it rises by nearly 2 in its body's octave. No band's own swing counts
        as less. */
    constexpr double bandSwing = 0.25;

    /** A band's own swing before a frame is the spread (standard deviation)
        of its rises over this long, up to the half frame before the frame's
        point. Where a loud hit rang on (an open hat) its octaves swing by a
        neper and more while the low band under it barely moves. */
    constexpr double swingSeconds = 0.15;

    /** A band that falls at a frame holds a ring that decays, under a hit or
        without one: its fall counts in a fit's residual only beyond this
        many of its own swings. At 120 BPM an open hat's octaves fall by up
        to about their own swing over a soft snare that rises in the low band
        alone; forgiven in full, the falls beside the swells of a ring in a
        dry loop let some of them read as hits. */
    constexpr double ringFallSwings = 0.6;

    /** How much a fit's residual (the root mean square, in nepers, of the
        bands' rises the shape does not explain) takes from what it explains:
        a beating mode's rise in one octave beside a fall in the next leaves
        a residual of about half a neper. */
    constexpr double residualWeight = 2.0;

    /** Each fit band's power around a frame's point, each beside what counts
        as silence there: its level (the half frame before the point) and its
        power in the stretch after the point. */
    struct BandChange
    {
        FitBands level {}, after {};

        /** How far (in nepers) a band's power after the point rises over its level. */
        float rise (size_t band) const { return std::log (after[band] / level[band]); }
    };

    BandChange bandChangeAt (const Analysis& analysis, juce::int64 point)
    {
        BandChange change;
        const auto measure = [&] (size_t index, const HopPowers& band, int window) {
            const double floor = analysis.silenceAt (containingBand[index], point);
            change.level[index] = (float) (band.power (point - halfFrame, halfFrame) + floor);
            change.after[index] = (float) (band.power (point, window) + floor);
        };
        measure (0, analysis.powers[lowBand], halfFrame);
        for (size_t b = 0; b < (size_t) numSubBands; ++b)
            measure (1 + b, analysis.subPowers[b], subBandWindow);
        measure (numFitBands - 1, analysis.powers[highBand], subBandWindow);
        return change;
    }

    /** The spread of a stretch of rises as their standard deviation, kept
        as values enter and leave it. A loud hit's attack within the stretch
        counts: it marks the bands the hit fills and rings in. */
    class RunningDeviation
    {
    public:
        void add (double value)
        {
            sum += value;
            squares += value * value;
            ++count;
        }

        void remove (double value)
        {
            sum -= value;
            squares -= value * value;
            --count;
        }

        void replace (double leaving, double entering)
        {
            add (entering);
            remove (leaving);
        }

        /** The mean of the rises (0 for none). */
        double centre() const { return count > 0 ? sum / count : 0.0; }

        double spread() const
        {
            const double mean = centre();
            return count > 1 ? std::sqrt (std::max (0.0, squares / count - mean * mean)) : 0.0;
        }

    private:
        double sum = 0.0, squares = 0.0;
        int count = 0;
    };

    /** The spread of a stretch of rises in its robust form (the median
        absolute deviation scaled to a standard deviation), kept as values
        enter and leave it: a loud hit's attack and the fall after it, a
        quarter of a stretch, do not count, only how much what rings swells. */
    class RunningMedianDeviation
    {
    public:
        void add (double value)
        {
            const auto rise = ordered (value);
            sorted.insert (sorted.begin() + countOf (sorted, [rise] (float kept) { return kept <= rise; }), rise);
        }

        void remove (double value)
        {
            const auto rise = ordered (value);
            sorted.erase (sorted.begin() + countOf (sorted, [rise] (float kept) { return kept < rise; }));
        }

        /** Removes one rise and adds another, moving only the rises between
            where the one was and where the other goes. */
        void replace (double leaving, double entering)
        {
            const auto out = ordered (leaving), in = ordered (entering);
            const auto from = sorted.begin() + countOf (sorted, [out] (float kept) { return kept < out; });
            const auto to = sorted.begin() + countOf (sorted, [in] (float kept) { return kept <= in; });
            if (from < to)
            {
                *std::move (from + 1, to, from) = in;
            }
            else
            {
                std::move_backward (to, from, from + 1);
                *to = in;
            }
        }

        /** The middle one of the rises' distances from their median: the
            distances below and above the median are each in order, so it is
            found by halving the number taken from those below. */
        double spread() const
        {
            const int size = (int) sorted.size();
            if (size < 2)
                return 0.0;
            const int middle = size / 2, rank = size / 2, numBelow = middle, numAbove = size - middle;
            const float median = sorted[(size_t) middle];
            const auto below = [&] (int i) { return median - sorted[(size_t) (middle - 1 - i)]; };
            const auto above = [&] (int j) { return sorted[(size_t) (middle + j)] - median; };

            int low = std::max (0, rank + 1 - numAbove), high = std::min (rank + 1, numBelow);
            while (low < high)
            {
                const int taken = (low + high) / 2;
                if (below (taken) < above (rank - taken))
                    low = taken + 1;
                else
                    high = taken;
            }
            const int fromAbove = rank + 1 - low;
            const float distance = std::max (low > 0 ? below (low - 1) : 0.0f, fromAbove > 0 ? above (fromAbove - 1) : 0.0f);
            return deviationPerMad * distance;
        }

        /** The middle one of the rises (0 for none). */
        double centre() const { return sorted.empty() ? 0.0 : sorted[sorted.size() / 2]; }

    private:
        std::vector<float> sorted;

        /** The rise as it is kept in order: one that is not a number (where
            a damaged file's samples overflow the filters) as none, so that
            the stretch stays in order and every rise leaving it is found. */
        static float ordered (double value) { return std::isnan (value) ? 0.0f : (float) value; }

        /** How many of the rises in order are as `before` says: where a rise
            goes in them, counted without a branch for each. */
        template <typename Before>
        static std::ptrdiff_t countOf (const std::vector<float>& rises, Before before)
        {
            std::ptrdiff_t count = 0;
            for (const float rise : rises)
                count += before (rise) ? 1 : 0;
            return count;
        }
    };

    /** Each band's own swing before every frame, never below the bands'
        swing: the spread of its rises (`riseOf (frame, band)`) over the
        stretch before, as `Spread` measures it; only at the frames where it
        is `read (frame)`, the bands' swing elsewhere. Where `falls` is
        given, it receives how far each band's rises fall at their centre
        over the same stretch (0 where they do not, and where not read). */
    template <typename Spread, size_t count, typename RiseOf, typename Read>
    std::vector<std::array<float, count>> swingsOf (int numFrames, RiseOf riseOf, double sampleRate, Read read,
                                                    std::vector<std::array<float, count>>* falls = nullptr)
    {
        if (falls != nullptr)
            falls->assign ((size_t) numFrames, {});
        const int length = std::max (2, (int) (swingSeconds * sampleRate / hopSize));
        const int lag = halfFrame / hopSize;

        std::vector<std::array<float, count>> swings ((size_t) numFrames);
        std::vector<Spread> spreads (count);
        for (int frame = 0; frame < numFrames; ++frame)
        {
            const int entering = frame - lag - 1, leaving = entering - length;
            for (size_t b = 0; b < count; ++b)
            {
                if (leaving >= 0)
                    spreads[b].replace (riseOf (leaving, b), riseOf (entering, b));
                else if (entering >= 0)
                    spreads[b].add (riseOf (entering, b));
            }
            const bool readHere = read (frame);
            for (size_t b = 0; b < count; ++b)
                swings[(size_t) frame][b] = (float) (readHere ? std::max (bandSwing, spreads[b].spread()) : bandSwing);
            if (falls != nullptr && readHere)
                for (size_t b = 0; b < count; ++b)
                    (*falls)[(size_t) frame][b] = (float) std::max (0.0, -spreads[b].centre());
        }
        return swings;
    }

    /** The shapes of the clearest hits, the most novel first: each one's
        added power in every band as shares of the whole, one for each shape
        unlike those before. */
    std::vector<FitBands> hitShapes (const std::vector<BandChange>& changes, std::vector<Peak> clearest)
    {
        std::sort (clearest.begin(), clearest.end(), [] (const Peak& a, const Peak& b) { return a.value > b.value; });
        std::vector<FitBands> shapes;
        for (const auto& peak : clearest)
        {
            const auto& change = changes[(size_t) peak.frame];
            FitBands shape {};
            double sum = 0.0;
            for (size_t b = 0; b < (size_t) numFitBands; ++b)
                sum += shape[b] = std::max (0.0f, change.after[b] - change.level[b]);
            if (! (sum > 0.0))
                continue;
            for (auto& share : shape)
                share = (float) (share / sum);

            const bool known = std::any_of (shapes.begin(), shapes.end(), [&shape] (const FitBands& other) {
                double overlap = 0.0;
                for (size_t b = 0; b < (size_t) numFitBands; ++b)
                    overlap += std::sqrt (shape[b] * other[b]);
                return overlap > sameShape;
            });
            if (! known)
                shapes.push_back (shape);
            if (shapes.size() == maxHitShapes)
                break;
        }
        return shapes;
    }

    /** How far a fresh hit of one of the shapes explains a frame's change:
        its gain is the least-squares fit of the bands' relative rises (each
        weighed as its log is, so a band that rises tenfold does not outweigh
        the rest), and the score is the sum of the rises it predicts beyond
        the bands' swing, less the residual by its weight. A band's rise
        counts only beyond its ripple, as in the novelty, or beyond its own
        swing where that is less: the attacks around a ring raise a band's
        ripple though it stays steady under the ring. A band that swings
        less than the frame's bands do on the whole counts as many times
        more in what it leaves, and in what it explains beyond its own
        swing: a soft snare under an open hat's ring shows only in the low
        band, where it rises by three of that band's swings and more while
        the hat's octaves swing by a neper and more, where a ring's swell in
        a band that is quiet beside a kick's attack rises by little more
        than one. A band that swings more counts as many times less in what
        it explains: a snare's ring that swells in the low band a tenth of a
        second after its attack rises by less than that band's swing. A
        band's fall is left out of the residual up to `ringFallSwings`. */
    float freshHitScore (const BandChange& change, const FitBands& swing, const BandRises& ripple,
                         const std::vector<FitBands>& shapes)
    {
        // Where no band rises beyond its gate, no hit's gain is above 0 and
        // nothing is explained.
        FitBands gate {};
        bool rises = false;
        double typicalSwing = 0.0;
        for (size_t b = 0; b < (size_t) numFitBands; ++b)
        {
            const auto band = (size_t) containingBand[b];
            gate[b] = std::min ((float) riseGate (band, ripple[band]), swing[b]);
            rises = rises || change.after[b] > change.level[b] * std::exp (gate[b]);
            typicalSwing += swing[b] / numFitBands;
        }
        if (! rises)
            return 0.0f;

        FitBands rise {}, relative {};
        for (size_t b = 0; b < (size_t) numFitBands; ++b)
        {
            const auto bandRise = change.rise (b);
            rise[b] = bandRise > gate[b] ? bandRise - gate[b] : std::min (0.0f, bandRise);
            relative[b] = std::expm1 (rise[b]);
        }

        float best = 0.0f;
        for (const auto& shape : shapes)
        {
            FitBands perGain {};
            double numerator = 0.0, denominator = 0.0;
            for (size_t b = 0; b < (size_t) numFitBands; ++b)
            {
                perGain[b] = shape[b] / change.level[b];
                const double weight = 1.0 / juce::square (1.0 + std::max (0.0f, relative[b]));
                numerator += weight * perGain[b] * relative[b];
                denominator += weight * perGain[b] * perGain[b];
            }
            const double gain = denominator > 0.0 ? std::max (0.0, numerator / denominator) : 0.0;

            double explained = 0.0, squares = 0.0;
            for (size_t b = 0; b < (size_t) numFitBands; ++b)
            {
                const double predicted = std::log1p (gain * perGain[b]);
                const double relativeSwing = typicalSwing / swing[b], weight = std::max (1.0, relativeSwing);
                explained += std::min (1.0, relativeSwing) * std::max (0.0, predicted - bandSwing)
                             + (weight - 1.0) * std::max (0.0, predicted - swing[b]);
                const double ringFall = std::max ((double) rise[b], -ringFallSwings * swing[b]);
                squares += juce::square (weight) * (juce::square (rise[b] - predicted) - juce::square (std::min (0.0, ringFall)));
            }
            best = std::max (best, (float) (explained - residualWeight * std::sqrt (squares / numFitBands)));
        }
        return best;
    }

    //==============================================================================
    /** The high band's half octaves' rises at a frame's point, read as the
        fit reads the high band: over its window after the point against
        the half frame before. */
    using HighParts = std::array<float, numHighParts>;

    HighParts highPartRisesAt (const Analysis& analysis, juce::int64 point)
    {
        HighParts rises {};
        for (size_t p = 0; p < (size_t) numHighParts; ++p)
        {
            const auto& part = analysis.highParts[p];
            rises[p] = (float) analysis.rise (highBand, point, part.power (point, subBandWindow),
                                              part.power (point - halfFrame, halfFrame));
        }
        return rises;
    }

    /** How much the half octaves' summed rise counts as a fresh hit's
        score. A soft hat a sixteenth after a louder closed or open hat stands
        barely above the ring in the high band as a whole, yet its stick rises
        in several half octaves at once, by 2.4 nepers and more summed (each
        beyond its own swing), where a ring's swells, a beating mode or the
        hiss of a tail rise in one or two of them, summing to 1.9 at most: this
        share puts the soft hat above the least rise that can be a hit at the
        import's sensitivity (1.32) and the swells under it. */
    constexpr double highPartsShare = 0.6;

    /** How much of a half octave's own swing its ring's fall may add to a
        rise over it. A soft hat under the ring of the hits before it, in a
        room or on a kit whose hats ring long, rises barely beyond the swing
        of the ring it falls into, which falls by more than it swings from
        frame to frame. Counted without a bound, the fall of a ring that
        falls fast and then slowly (a snare's shell) reads as rises; up to the
        whole swing, strokes under an open hat's ring are placed up to 8 ms
        later, and up to half of it, a few tenths of a millisecond later. */
    constexpr double ringFallCounted = 0.4;

    /** The score of a fresh hit in the high band from its half octaves: the
        sum of their rises, each beyond its own swing and beyond the high
        band's gate (a room's swells rise in every half octave), by its
        share. A half octave's rise is counted partly from where its ring
        was heading: where the ring falls from frame to frame (the centre of
        its rises before lies below 0), a stroke over it rises by that fall
        more, up to `ringFallCounted` of its own swing. A ring that swells
        falls by nothing at its centre, and its swells count as before. A
        frame's score is the larger of this and its novelty; a loud hit's
        novelty counts its bands' full rises and rarely falls under it. */
    float freshHatScore (const HighParts& rises, const HighParts& swings, const HighParts& falls, float highRipple)
    {
        const double gate = riseGate (highBand, highRipple);
        double sum = 0.0;
        for (size_t p = 0; p < (size_t) numHighParts; ++p)
        {
            const double fall = std::min ((double) falls[p], ringFallCounted * swings[p]);
            sum += std::max (0.0, rises[p] + fall - std::max (gate, (double) swings[p]));
        }
        return (float) (highPartsShare * sum);
    }

    /** Which score a frame's value is: the bands' novelty, a fitted hit's
        or a fresh hat's. Each is placed in the signals it was heard in. */
    enum class Score { novelty, fittedHit, freshHat };

    //==============================================================================
    /** A signal the start of a hit is sought in: a band or the whole signal,
        or a span of the middle band's octaves (its first and its last). */
    struct AttackSignal
    {
        Band band;
        int lowestOctave = -1, highestOctave = -1;
    };

    /** The rise of the signal at every sample of [first, end), as the ratio
        of its power over the 32 samples after to that over the 256 before,
        each window at least one cycle of the signal's lowest frequency long
        so that its waves do not swing it. The stretch is filtered afresh,
        from a frame before it so the filters have settled. A span of octaves is narrow, and its filter
        delays a hit's rise by milliseconds: the span is read later by the
        filter's delay at its top frequency, which its rise leads with. Beyond
        the signal's ends it counts at its quietest. */
    /** The bands' signals over a stretch, filtered together: the signals
        of one hit's start are read over the same stretch. */
    struct BandStretch
    {
        juce::int64 from = -1, to = -1;
        std::array<std::vector<float>, numBands> bands;
    };

    std::vector<double> risesOf (const Analysis& analysis, AttackSignal signal, juce::int64 point,
                                 juce::int64 first, juce::int64 end, BandStretch& bands)
    {
        const auto numSamples = (juce::int64) analysis.numSamples();
        const bool span = signal.lowestOctave >= 0;
        std::optional<BandFilter> filter;
        int cycle = 0, delay = 0;
        if (span)
        {
            const double bottom = subBandEdges[signal.lowestOctave], top = subBandEdges[signal.highestOctave + 1];
            filter.emplace (bottom, top, analysis.sampleRate);
            cycle = (int) std::ceil (analysis.sampleRate / bottom);
            delay = (int) std::lround (filter->delayAt (top, analysis.sampleRate));
        }
        const int after = std::max (refinementAttack, cycle), before = std::max (shortWindow, cycle);

        const auto from = first + delay - before;
        const auto to = end + delay + after;
        const auto filteredFrom = std::max ((juce::int64) 0, from - filterWarmUp);
        const auto filteredTo = std::max (filteredFrom, std::min (to, numSamples));
        const float* stretch = analysis.mono + filteredFrom;
        std::vector<float> spanSignal;
        if (span)
        {
            spanSignal.assign (stretch, analysis.mono + filteredTo);
            filter->process (spanSignal.data(), (int) spanSignal.size());
            stretch = spanSignal.data();
        }
        else if (signal.band != wholeSignal)
        {
            if (bands.from != filteredFrom || bands.to != filteredTo)
            {
                BandFilters (analysis.sampleRate).split (stretch, (int) (filteredTo - filteredFrom), bands.bands);
                bands.from = filteredFrom;
                bands.to = filteredTo;
            }
            stretch = bands.bands[(size_t) signal.band].data();
        }

        const double quietest = span ? analysis.subPowers[(size_t) signal.lowestOctave].quietestPower()
                                     : analysis.powers[(size_t) signal.band].quietestPower();
        std::vector<double> running ((size_t) (to - from + 1));
        double sum = 0.0;
        for (auto k = from; k < to; ++k)
        {
            const bool inside = k >= 0 && k < numSamples;
            const double value = inside ? (double) stretch[(size_t) (k - filteredFrom)] : 0.0;
            sum += inside ? value * value : quietest;
            running[(size_t) (k - from + 1)] = sum;
        }

        // Each counted from what is silence for the signal around the point.
        const double floor = analysis.silenceAt (signal.band, point);
        std::vector<double> rises ((size_t) (end - first));
        for (auto k = first; k < end; ++k)
        {
            const auto at = (size_t) (k + delay - from);
            rises[(size_t) (k - first)] = ((running[at + (size_t) after] - running[at]) / after + floor)
                                        / ((running[at] - running[at - (size_t) before]) / before + floor);
        }
        return rises;
    }

    /** The signals in which the start of a hit is placed: the low band lags
        behind the attack, by its filter and by the length of its slow cycles. */
    const std::vector<AttackSignal> attackSignals { { middleBand }, { highBand }, { wholeSignal } };

    /** The signal a hat heard in the half octaves is placed in: under the
        ring of the hits before it, the middle band and the whole signal hold
        that ring, whose swells rise as sharply as the hat's soft stick and
        draw its start milliseconds away from where the stick strikes. */
    const std::vector<AttackSignal> hatSignals { { highBand } };

    /** The sample within `reach` of the frame's point, either way, where the
        signals rise most together: where the product of their rises (the
        sum of their log ratios) is largest. */
    juce::int64 refinePosition (const Analysis& analysis, juce::int64 point, int reach,
                                const std::vector<AttackSignal>& signals = attackSignals)
    {
        const auto numSamples = (juce::int64) analysis.numSamples();
        const auto first = std::max ((juce::int64) 0, point - reach);
        const auto end = std::min (point + reach, numSamples);
        if (first >= end)
            return juce::jlimit ((juce::int64) 0, std::max ((juce::int64) 0, numSamples - 1), point);

        std::vector<double> total ((size_t) (end - first), 1.0);
        BandStretch bands;
        for (const auto& signal : signals)
        {
            const auto rises = risesOf (analysis, signal, point, first, end, bands);
            for (size_t k = 0; k < total.size(); ++k)
                total[k] *= rises[k];
        }

        auto best = first;
        double bestRise = 1.0;
        for (auto k = first; k < end; ++k)
        {
            if (total[(size_t) (k - first)] > bestRise)
            {
                bestRise = total[(size_t) (k - first)];
                best = k;
            }
        }
        return best;
    }

    /** An octave of the middle band counts among those a fitted hit rises
        in where its rise beyond its gate at the hit's frame comes this far
        towards the largest of theirs. */
    constexpr double risesWithTheHit = 0.5;

    /** The sample within the fit's reach of the frame's point, either way,
        where a hit found by its fitted shape starts. A hit that rises in the
        high band at its frame (beyond its gate) is placed as any hit is: its
        snap there is the sharpest rise it has. One that does not has its
        snap hidden under the ring of the hits before it, which swells in the
        high band, the whole signal and the octaves the hit does not fill: it
        is placed in the span of the middle band's octaves it rises in. One
        heard in the low band alone, beyond its gate in no octave, is placed
        in the octave next to the low band, where its body rises without the
        low band's lag. So a soft snare under an open hat's ring is placed
        where its body rises, not on a swell of the ring. */
    juce::int64 fittedStart (const Analysis& analysis, juce::int64 point, const BandChange& change, const BandRises& ripple)
    {
        FitBands rise {};
        for (size_t b = 1; b < (size_t) numFitBands; ++b)
        {
            const auto band = (size_t) containingBand[b];
            rise[b] = (float) (change.rise (b) - riseGate (band, ripple[band]));
        }
        const auto octaveRises = rise.begin() + 1, highRise = rise.end() - 1;
        const float largest = *std::max_element (octaveRises, highRise);
        if (*highRise > 0.0f || ! std::isfinite (largest))
            return refinePosition (analysis, point, subBandWindow);

        AttackSignal octaves { middleBand };
        for (int b = 0; b < numSubBands; ++b)
        {
            if (octaveRises[b] >= risesWithTheHit * largest)
            {
                octaves.lowestOctave = octaves.lowestOctave < 0 ? b : octaves.lowestOctave;
                octaves.highestOctave = b;
            }
        }
        if (octaves.lowestOctave < 0)
            octaves.lowestOctave = octaves.highestOctave = 0;
        return refinePosition (analysis, point, subBandWindow, { octaves });
    }

    /** Loudness of the loudest window starting from the onset to the end
        of the minimum gap after it: a hit that rises within the gap is no
        onset of its own but part of this one, so a kick a few milliseconds
        after a hat makes the onset as loud as the kick. Beyond the end of
        the signal a window counts the signal's quietest power. */
    float velocityAt (const Analysis& analysis, juce::int64 position, int gapSamples)
    {
        const auto numSamples = (juce::int64) analysis.numSamples();
        double loudest = 0.0;
        for (auto start = position; start <= position + gapSamples; start += velocityWindow / 8)
        {
            double squares = 0.0;
            for (auto k = start; k < start + velocityWindow; ++k)
                squares += k < numSamples ? juce::square ((double) analysis.mono[(size_t) k])
                                          : analysis.powers[wholeSignal].quietestPower();
            loudest = std::max (loudest, squares);
        }

        const auto rms = (float) std::sqrt (loudest / velocityWindow);
        return juce::jlimit (0.1f, 1.0f, velocityGain * rms);
    }

    //==============================================================================
    /** A stretch's power is read at every hop, over `decayWindowSeconds`, so
        the decay's fit reads the same curve at any rate, wherever the hits
        fall among the hops. */
    constexpr double decayWindowSeconds = 0.0058;
    constexpr double longestDecaySeconds = 1.0;

    /** A hit's direct sound lasts at least `directSoundSeconds`; its peak is
        the loudest of its points within `peakSeconds`. */
    constexpr double directSoundSeconds = 0.04;
    constexpr double peakSeconds = 0.03;

    /** An onset within `longestDecaySeconds` of a hit, whose peak lies this
        many nepers (11 dB) below the hit's, lies under the hit's ring: a
        swell or echo of it, or a ghost note. The hit's decay is read on past
        it, over the whole ring, not cut short where the direct sound still
        falls fast; the ring ends at the next onset that is not under it. */
    constexpr double underTheHitsRing = 2.5;

    /** An onset whose peak stands less than this many nepers (3 dB) over
        what the band held just before it does not rise in that band: a
        ghost snare under an open hat's ring, or a hat under a room's tail,
        adds nothing to the ring there, so what follows it is still the ring
        of the hit before. */
    constexpr double risesOverTheRing = 0.7;

    /** Nepers per second of a decay into silence, and of none measured. */
    constexpr double fallIntoSilence = 200.0;

    /** A hit's direct sound has passed once the middle band lies this many
        nepers (17 dB) below the hit's peak over a whole short window, hop
        after hop: what sounds from there on is a ring, whose swells and
        echoes rise no further than it held. A snare's body dies away that
        far within a few tens of milliseconds, under its room's tail; an open
        hat's or a crash's body stays within it for a tenth of a second and
        more, and a soft stroke a sixteenth after it is measured against the
        dip before it, as any hit is. A body that dips under it for a few
        hops and swells back (a snare whose shell still sounds 90 ms on) is
        still the direct sound: held as the ring, its swell would stand over
        a soft hat just after it. */
    constexpr double directSoundFall = 4.0;

    /** Least-squares slope of values spaced `spacing` apart. */
    double slopeOf (const double* values, int count, double spacing)
    {
        const double meanIndex = 0.5 * (count - 1);
        double meanValue = 0.0;
        for (int k = 0; k < count; ++k)
            meanValue += values[k];
        meanValue /= count;

        double covariance = 0.0, variance = 0.0;
        for (int k = 0; k < count; ++k)
        {
            covariance += (k - meanIndex) * (values[k] - meanValue);
            variance += (k - meanIndex) * (k - meanIndex);
        }
        return covariance / (variance * spacing);
    }

    /** How fast the middle band's rings decay, in nepers of power per
        second: the median of the hits' rings, each a least-squares line
        through its log power at every hop from `directSoundSeconds` after the
        hit, on past the onsets far softer than the hit (its swells and
        echoes, ghost notes under it) and those that do not rise in the band,
        up to the next onset, or to where it falls into silence (a ring
        silent from its first points on decays as fast as any). In a room
        that is the rate of its tail. */
    double ringDecayOf (const Analysis& analysis, const std::vector<TransientDetector::Onset>& onsets)
    {
        const auto hopsIn = [&analysis] (double seconds) {
            return std::max (1, (int) std::lround (seconds * analysis.sampleRate / hopSize));
        };
        const int window = hopsIn (decayWindowSeconds) * hopSize;
        const double spacingSeconds = hopSize / analysis.sampleRate;
        const auto longest = (juce::int64) (longestDecaySeconds * analysis.sampleRate);
        const auto directSound = (juce::int64) hopsIn (directSoundSeconds) * hopSize;
        const auto peakSpan = (juce::int64) hopsIn (peakSeconds) * hopSize;
        const auto numSamples = (juce::int64) analysis.numSamples();
        const auto hopOf = [&onsets] (size_t i) { return onsets[i].sample / hopSize * hopSize; };
        const auto onsetEnd = [&onsets, numSamples] (size_t i) {
            return i + 1 < onsets.size() ? onsets[i + 1].sample : numSamples;
        };
        const auto& powers = analysis.powers[middleBand];

        // Each stretch's peak and its rise over the ring before it, read
        // first: a hit's decay runs on past the onsets far softer than it and
        // those that do not rise in the band.
        std::vector<double> onsetPeaks, onsetRises, points, decays;
        for (size_t i = 0; i < onsets.size(); ++i)
        {
            const auto start = hopOf (i);
            const auto end = std::min (onsetEnd (i), start + peakSpan + window - hopSize);
            double loudest = 0.0;
            for (auto t = start; t + window <= end; t += hopSize)
                loudest = std::max (loudest, powers.power (t, window));
            onsetPeaks.push_back (std::log (loudest + 1.0e-30));
            onsetRises.push_back (onsetPeaks.back() - std::log (powers.power (start - window, window) + 1.0e-30));
        }

        for (size_t i = 0, next = 0; i < onsets.size(); ++i)
        {
            const auto start = hopOf (i);
            const auto lastOf = [start, window] (juce::int64 end) {
                return start + (end - start - window) / hopSize * hopSize;
            };
            if (i < next || start + window > std::min (onsetEnd (i), start + longest))
                continue;

            const auto underTheRing = [&] (size_t j) {
                return onsetPeaks[j] < onsetPeaks[i] - underTheHitsRing || onsetRises[j] < risesOverTheRing;
            };
            for (next = i + 1; next < onsets.size() && underTheRing (next) && onsets[next].sample < start + longest; ++next) {}
            const auto last = lastOf (std::min (next < onsets.size() ? onsets[next].sample : numSamples, start + longest));

            // Where the ring sinks into silence its power is the floor's, not
            // the decay's: the decay is read up to there.
            if (start + directSound + hopSize > last)
                continue;
            const double silence = analysis.silenceAt (middleBand, start);
            points.clear();
            for (auto t = start + directSound; t <= last; t += hopSize)
            {
                const double power = powers.power (t, window);
                if (power < silence)
                    break;
                points.push_back (std::log (power + 1.0e-30));
            }
            const auto sounding = (int) points.size();
            decays.push_back (sounding < 2 ? -fallIntoSilence
                                           : std::max (-fallIntoSilence, slopeOf (points.data(), sounding, spacingSeconds)));
        }
        return decays.empty() ? -fallIntoSilence : quantileOf (decays, 0.5);
    }

    /** What the ring of the hits before still holds in the middle band at
        every hop: the loudest the band has sounded since the direct sound of
        the last hit that rose in it passed (`directSoundFall`), decayed from
        there at the rate its rings decay (`ringDecayOf`). A hit whose peak
        stands less than `risesOverTheRing` over what the ring holds (a hat
        under a room's tail) does not start a direct sound of its own. Each
        hop's power is read over the window that ends at the hop, so a hit's
        own attack is never held before it. */
    std::vector<double> heldByTheRing (const Analysis& analysis, const std::vector<TransientDetector::Onset>& onsets)
    {
        const auto hopsIn = [&analysis] (double seconds) {
            return std::max (1, (int) std::lround (seconds * analysis.sampleRate / hopSize));
        };
        const auto numHops = (int) ((analysis.numSamples() + hopSize - 1) / hopSize);
        const int directHops = hopsIn (directSoundSeconds), peakHops = hopsIn (peakSeconds);
        constexpr int windowHops = shortWindow / hopSize;
        const auto powers = analysis.powers[middleBand].windowPowers (shortWindow);
        const auto numPowers = (int) powers.size();
        const double decay = std::exp (ringDecayOf (analysis, onsets) * hopSize / analysis.sampleRate);
        const double passed = std::exp (-directSoundFall), risesOver = std::exp (risesOverTheRing);

        std::vector<double> run ((size_t) numHops, 0.0);
        double ring = 0.0, peak = 0.0;
        bool holding = true;
        size_t next = 0;
        int lastOnset = -directHops, hopsBelow = 0;
        for (int h = 0; h < numHops; ++h)
        {
            for (; next < onsets.size() && onsets[next].sample / hopSize - windowHops <= h; ++next)
            {
                const auto hop = (int) (onsets[next].sample / hopSize);
                double loudest = 0.0;
                for (int k = hop; k < std::min (numPowers, hop + peakHops); ++k)
                    loudest = std::max (loudest, powers[(size_t) k]);
                if (loudest > ring * risesOver)
                {
                    peak = loudest;
                    holding = false;
                    hopsBelow = 0;
                    lastOnset = hop - windowHops;
                }
            }
            ring *= decay;
            if (h - lastOnset >= directHops + windowHops && h < numPowers)
            {
                hopsBelow = powers[(size_t) h] < peak * passed ? hopsBelow + 1 : 0;
                holding = holding || hopsBelow >= windowHops;
                if (holding)
                    ring = std::max (ring, powers[(size_t) h]);
            }
            run[(size_t) h] = ring;
        }

        std::vector<double> held ((size_t) numHops, 0.0);
        const double lagDecay = std::pow (decay, windowHops);
        for (int h = windowHops; h < numHops; ++h)
            held[(size_t) h] = run[(size_t) (h - windowHops)] * lagDecay;
        return held;
    }
}


std::vector<TransientDetector::Onset> TransientDetector::detectOnsets (const juce::AudioBuffer<float>& buffer,
                                                                      double sampleRate) const
{
    std::vector<Onset> onsets;
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0)
        return onsets;

    const Analysis analysis (buffer, sampleRate);

    printTrace ("TransientDetector: Analyzing %d samples at %.0f Hz (sensitivity=%.2f)\n",
                numSamples, sampleRate, (double) sensitivity);
    // One frame for every hop of the signal: a hit on the first sample is
    // found like any other.
    const auto numFrames = (int) (((juce::int64) numSamples + hopSize - 1) / hopSize);
    printTrace ("  Frame analysis: hopSize=%d (%.2fms), frameSize=%d, numFrames=%d\n",
                hopSize, hopSize / sampleRate * 1000.0, frameSize, numFrames);

    std::vector<BandRises> rises ((size_t) numFrames);
    for (int frame = 0; frame < numFrames; ++frame)
        rises[(size_t) frame] = bandRisesAt (analysis, (juce::int64) frame * hopSize);
    const auto ripple = rippleOf (rises, sampleRate);

    std::vector<float> flux ((size_t) numFrames);
    for (int frame = 0; frame < numFrames; ++frame)
        flux[(size_t) frame] = noveltyOf (rises[(size_t) frame], ripple[(size_t) frame]);

    const float stdDevMult = 1.0f - sensitivity + 1.5f;
    const float riseFloor = riseFloorPerMultiplier * stdDevMult;
    const int minGapFrames = (int) (minGapMs / 1000.0 * sampleRate / hopSize);
    printTrace ("  Peak picking: stdDevMult=%.2f, minGap=%d frames (%.1fms)\n",
                (double) stdDevMult, minGapFrames, minGapFrames * hopSize / sampleRate * 1000.0);

    // Where a fresh hit of the shape of the clearest hits explains a frame's
    // change better than the bands' rises alone, its score is the frame's
    // novelty. Its fit reads the longer window after the frame against the
    // half frame before, so it peaks up to that window before the hit's start
    // (a hit that cracks at once) or after it (one that swells for a few
    // milliseconds, as a snare under another's ring does): the start is
    // sought that far either way.
    std::vector<BandChange> changes ((size_t) numFrames);
    for (int frame = 0; frame < numFrames; ++frame)
        changes[(size_t) frame] = bandChangeAt (analysis, (juce::int64) frame * hopSize);
    // The middle band rises over what the ring of the clearest hits still
    // holds there, not over the dip of a room's tail just before, unless
    // the high band rises with it: a stick's snap is no swell of a ring.
    const auto clearest = pickPeaks (medianFilter (flux), stdDevMult, riseFloor, minGapFrames);
    const auto shapes = hitShapes (changes, clearest);
    std::vector<Onset> clearOnsets;
    for (const auto& peak : clearest)
        clearOnsets.push_back ({ (juce::int64) peak.frame * hopSize, 1.0f, 1.0f });
    const auto held = heldByTheRing (analysis, clearOnsets);
    const auto& middle = analysis.powers[middleBand];
    for (int frame = 0; frame < numFrames; ++frame)
    {
        auto& frameRises = rises[(size_t) frame];
        const auto& frameRipple = ripple[(size_t) frame];
        if (frameRises[highBand] > riseGate (highBand, frameRipple[highBand]))
            continue;
        const auto point = (juce::int64) frame * hopSize;
        const double before = std::max (middle.power (point - halfFrame, halfFrame), held[(size_t) frame]);
        frameRises[middleBand] = (float) analysis.rise (middleBand, point, middle.power (point, attackWindow[middleBand]), before);
        flux[(size_t) frame] = noveltyOf (frameRises, frameRipple);
    }
    const auto swings = swingsOf<RunningDeviation, numFitBands> (numFrames, [&changes] (int frame, size_t band) {
        return changes[(size_t) frame].rise (band);
    }, sampleRate, [] (int) { return true; });
    std::vector<Score> scoredBy ((size_t) numFrames, Score::novelty);
    for (int frame = 0; frame < numFrames; ++frame)
    {
        const float score = freshHitScore (changes[(size_t) frame], swings[(size_t) frame], ripple[(size_t) frame], shapes);
        if (score > flux[(size_t) frame])
        {
            flux[(size_t) frame] = score;
            scoredBy[(size_t) frame] = Score::fittedHit;
        }
    }
    printTrace ("  %zu hit shapes fitted\n", shapes.size());

    // A hat heard in the half octaves adds a peak where the curve had none;
    // the thresholds stay those of the bands' own scores. A half octave's
    // swing is that of its ring alone: at 180 BPM the snare an eighth before
    // a hat lies within the stretch it is measured over, and its attack is
    // no swell the hat must rise beyond. Such a hat starts where the high band
    // rises most, not where the ring around it swells, sought within a short
    // window either way: the half octaves read twice that after the frame,
    // so their rise may peak that far before the hat's stick strikes.
    const auto level = medianFilter (flux);
    std::vector<HighParts> partRises ((size_t) numFrames);
    for (int frame = 0; frame < numFrames; ++frame)
        partRises[(size_t) frame] = highPartRisesAt (analysis, (juce::int64) frame * hopSize);
    // A frame whose half octaves rise by no more than the least swing and
    // the high band's gate scores nothing, whatever their swings.
    std::vector<HighParts> partFalls;
    const auto partSwings = swingsOf<RunningMedianDeviation, numHighParts> (numFrames, [&partRises] (int frame, size_t part) {
        return partRises[(size_t) frame][part];
    }, sampleRate, [&] (int frame) {
        const double least = std::max (bandSwing, riseGate (highBand, ripple[(size_t) frame][highBand]));
        const auto& rises = partRises[(size_t) frame];
        return std::any_of (rises.begin(), rises.end(), [least] (float rise) { return rise > least; });
    }, &partFalls);
    for (int frame = 0; frame < numFrames; ++frame)
    {
        const float score = freshHatScore (partRises[(size_t) frame], partSwings[(size_t) frame], partFalls[(size_t) frame],
                                           ripple[(size_t) frame][highBand]);
        if (score > flux[(size_t) frame])
        {
            flux[(size_t) frame] = score;
            scoredBy[(size_t) frame] = Score::freshHat;
        }
    }

    const auto onsetAt = [&] (const Peak& peak) {
        Onset onset;
        const auto point = (juce::int64) peak.frame * hopSize;
        switch (scoredBy[(size_t) peak.frame])
        {
            case Score::novelty:
                onset.sample = refinePosition (analysis, point, refinementRadius);
                break;
            case Score::fittedHit:
                onset.sample = fittedStart (analysis, point, changes[(size_t) peak.frame], ripple[(size_t) peak.frame]);
                break;
            case Score::freshHat:
                onset.sample = refinePosition (analysis, point, shortWindow, hatSignals);
                break;
        }
        onset.velocity = velocityAt (analysis, onset.sample, minGapFrames * hopSize);
        onset.confidence = juce::jlimit (0.0f, 1.0f, (peak.value - peak.level) / (peak.deviation + deviationGuard) / stdDevMult);
        return onset;
    };

    const auto peaks = pickPeaks (medianFilter (flux), stdDevMult, riseFloor, minGapFrames, &level);
    for (const auto& peak : peaks)
    {
        const auto onset = onsetAt (peak);
        if (onsets.size() < (size_t) tracedPeaks)
            printTrace ("    Peak %d: sample=%lld (%.3fs), vel=%.3f, conf=%.3f, flux=%.4f, thresh=%.4f\n",
                        (int) onsets.size(), (long long) onset.sample, (double) onset.sample / sampleRate,
                        (double) onset.velocity, (double) onset.confidence, (double) peak.value, (double) peak.threshold);
        onsets.push_back (onset);
    }

    printTrace ("TransientDetector: Detected %zu onsets from %d samples\n", onsets.size(), numSamples);
    return onsets;
}

void TransientDetector::setSensitivity (float newSensitivity)
{
    sensitivity = juce::jlimit (0.0f, 1.0f, newSensitivity);
}

void TransientDetector::setMinGapMs (float newMinGapMs)
{
    minGapMs = std::max (1.0f, newMinGapMs);
}

std::vector<float> TransientDetector::medianFilter (const std::vector<float>& values)
{
    const int size = (int) values.size();
    std::vector<float> filtered (values.size());

    for (int i = 0; i < size; ++i)
    {
        const int first = std::max (0, i - 1);
        const int count = std::min (i + 1, size - 1) - first + 1;
        float window[3];
        std::copy_n (values.begin() + first, count, window);
        std::sort (window, window + count);
        filtered[(size_t) i] = window[count / 2];
    }

    return filtered;
}
