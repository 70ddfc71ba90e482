#include "library/AudioGrooveAnalysis.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr int readChunkFrames = 16384;

    void printGrid (const AudioGrooveGrid& grid)
    {
        printTrace ("\nTiming grid:\n");
        printTrace ("  %.3f seconds per beat (BPM %.1f)\n", grid.secondsPerBeat, grid.bpm);
        printTrace ("  %.3f seconds per bar (4 beats)\n", grid.secondsPerBeat * 4.0);
        printTrace ("  %.3f seconds for 4 bars (64 sixteenth notes)\n", grid.secondsPerBeat * 16.0);
        printTrace ("  %lld samples for 4 bars\n", (long long) grid.fourBarSamples);
        printTrace ("  %.1f samples per sixteenth note\n", grid.defaultStep);
    }

    void printOnsets (const std::vector<TransientDetector::Onset>& onsets, double sampleRate)
    {
        printTrace ("\n=== RAW ONSET POSITIONS (first 20) ===\n");
        for (size_t i = 0; i < std::min (onsets.size(), AudioGrooveAnalysis::tracedOnsets); ++i)
        {
            const auto& onset = onsets[i];
            printTrace ("  Onset %2zu: sample=%7lld, time=%.3fs, vel=%.3f, conf=%.3f\n",
                         i, (long long) onset.sample, (double) onset.sample / sampleRate,
                         (double) onset.velocity, (double) onset.confidence);
        }
    }

    /** Whether the reader decodes a compressed format: one of the basic
        formats of that name says so. */
    bool isCompressed (const juce::AudioFormatReader& reader)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (auto* format : formats)
            if (format->getFormatName() == reader.getFormatName())
                return format->isCompressed();
        return false;
    }

    /** Whether the reader reads samples of the size its header gives. The WAV
        and AIFF readers copy whole samples of 8, 16, 24 or 32 bits only: of
        any other size they copy nothing, and a frame larger than their buffer
        of 5,760 bytes leaves them reading no frame, for ever. The decoders of
        compressed formats give samples of up to 32 bits (FLAC's shifts each
        into place, Ogg Vorbis's gives floats). */
    bool readsSampleSize (const juce::AudioFormatReader& reader)
    {
        const auto bits = reader.bitsPerSample;
        if (isCompressed (reader))
            return bits >= 1 && bits <= 32;
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

    /** How many bytes of the file to hand to JUCE's FLAC reader, when the
        file is FLAC whose stream info gives no length (an encoder writing to
        a pipe leaves none): the reader then decodes all it is handed to count
        the samples. As many bytes as the most samples ever analysed take
        uncompressed, an eighth more for frames that do not compress and a
        megabyte for the metadata before them. Nothing for any other file. */
    std::optional<juce::int64> flacBytesToMeasure (const juce::File& file)
    {
        if (! file.hasFileExtension ("flac"))
            return std::nullopt;

        // "fLaC", then the stream info block's header and its first 18 bytes.
        unsigned char h[26] = {};
        juce::FileInputStream in (file);
        if (! in.openedOk() || in.read (h, (int) sizeof (h)) != (int) sizeof (h) || std::memcmp (h, "fLaC", 4) != 0
            || (h[4] & 0x7f) != 0)
            return std::nullopt;

        const auto totalSamples = ((juce::int64) (h[21] & 0x0f) << 32) | ((juce::int64) h[22] << 24)
                                | ((juce::int64) h[23] << 16) | ((juce::int64) h[24] << 8) | (juce::int64) h[25];
        if (totalSamples != 0)
            return std::nullopt;

        const auto rate = (juce::int64) ((h[18] << 12) | (h[19] << 4) | (h[20] >> 4));
        const auto channels = (juce::int64) ((h[20] >> 1) & 0x07) + 1;
        const auto bytesPerSample = (juce::int64) ((((h[20] & 0x01) << 4) | (h[21] >> 4)) + 8) / 8;
        const auto samples = std::min ((juce::int64) (AudioGrooveGrid::maxAnalysedSeconds * (double) rate) * channels,
                                       AudioGrooveAnalysis::maxSamplesDecoded);
        constexpr juce::int64 metadataBytes = 1 << 20;
        return metadataBytes + samples * bytesPerSample * 9 / 8;
    }

    /** A reader of the first of the basic formats that claims the file's
        extension and reads it; of a FLAC file that gives no length, one that
        is handed only as much of it as is measured. */
    std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file)
    {
        if (const auto bytes = flacBytesToMeasure (file))
        {
            auto stream = file.createInputStream();
            if (stream == nullptr)
                return nullptr;
            return std::unique_ptr<juce::AudioFormatReader> (juce::FlacAudioFormat().createReaderFor (
                new juce::SubregionStream (stream.release(), 0, *bytes, true), true));
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }

    std::optional<AudioGrooveAnalysis> fail (const char* line, juce::String* whyNot, const juce::String& why)
    {
        printTrace ("%s", line);
        if (whyNot != nullptr)
            *whyNot = why;
        return std::nullopt;
    }

    /** Halves the rate of a signal that arrives in pieces, after a linear-
        phase half-band low-pass that keeps what lies below 18 kHz: output
        sample k is centred on input sample 2k, so a hit keeps its place.
        Before its start and after its end the signal counts as silence. */
    class HalfRate
    {
    public:
        HalfRate (double inputRate, juce::int64 numInputSamples) : inputLength (numInputSamples)
        {
            // A Blackman-windowed sinc whose transition runs from 18 kHz to as
            // far above the new Nyquist frequency, where what folds back lands
            // above 18 kHz again.
            constexpr double keptBelow = 18000.0;
            const double transition = (inputRate / 2.0 - 2.0 * keptBelow) / inputRate;
            reach = (int) std::ceil (5.5 / transition / 2.0);
            reach += reach % 2 == 0 ? 1 : 0; // the outermost taps of a half-band are not zero
            for (int i = -reach; i <= reach; ++i)
            {
                const double x = juce::MathConstants<double>::pi * i / 2.0;
                const double sinc = i == 0 ? 1.0 : std::sin (x) / x;
                const double phase = juce::MathConstants<double>::pi * (i + reach) / reach;
                const double window = 0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase);
                taps.push_back (0.5 * sinc * window);
            }
            double sum = 0.0;
            for (auto tap : taps)
                sum += tap;
            for (auto& tap : taps)
                tap /= sum;
            for (size_t i = 0; i < taps.size(); i += 2)
                outerTaps.push_back ((float) taps[i]);
            centreTap = (float) taps[(size_t) reach];
        }

        juce::int64 outputLength() const { return (inputLength + 1) / 2; }

        /** Adds the next samples, in order; appends the outputs they complete
            (all that remain once the input is complete) to the output. */
        void append (const float* samples, int length, std::vector<float>& output)
        {
            pending.insert (pending.end(), samples, samples + length);
            const auto available = pendingStart + (juce::int64) pending.size();
            const bool complete = available == inputLength;

            while (produced < outputLength())
            {
                const auto centre = 2 * produced;
                if (! complete && centre + reach >= available)
                    break;

                const auto first = centre - reach;
                if (first >= pendingStart && centre + reach < available)
                {
                    // Every output whose window lies within what is pending, at
                    // once: every other tap of a half-band is zero but the
                    // centre one, so each output sums every other input from
                    // its first, and the outputs' sums run side by side.
                    const auto last = std::min (outputLength(), (available - 1 - reach) / 2 + 1);
                    const auto count = (size_t) (last - produced);
                    const float* x = pending.data() + (first - pendingStart);
                    everyOther.resize (count + (size_t) reach);
                    for (size_t t = 0; t < everyOther.size(); ++t)
                        everyOther[t] = x[2 * t];
                    sums.assign (count, 0.0f);
                    for (size_t j = 0; j < outerTaps.size(); ++j)
                    {
                        const float tap = outerTaps[j];
                        const float* in = everyOther.data() + j;
                        for (size_t m = 0; m < count; ++m)
                            sums[m] += tap * in[m];
                    }
                    for (size_t m = 0; m < count; ++m)
                        sums[m] += centreTap * x[(size_t) reach + 2 * m];
                    output.insert (output.end(), sums.begin(), sums.end());
                    produced = last;
                    continue;
                }

                // Near the signal's ends, with what lies beyond counting as silence.
                double sum = 0.0;
                for (int i = -reach; i <= reach; ++i)
                {
                    const auto position = centre + i;
                    if (position >= pendingStart && position < available)
                        sum += taps[(size_t) (i + reach)] * pending[(size_t) (position - pendingStart)];
                }
                output.push_back ((float) sum);
                ++produced;
            }

            // What no later output reaches is dropped.
            const auto keepFrom = std::max (pendingStart, 2 * produced - reach);
            pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) (keepFrom - pendingStart));
            pendingStart = keepFrom;
        }

    private:
        juce::int64 inputLength;
        int reach = 0; ///< input samples on each side of an output's centre
        std::vector<double> taps;
        std::vector<float> outerTaps;      ///< the taps that are not zero, but the centre one
        float centreTap = 0.0f;
        std::vector<float> everyOther, sums;
        std::vector<float> pending; ///< input from pendingStart on
        juce::int64 pendingStart = 0;
        juce::int64 produced = 0;
    };

    /** Keeps one of every `stride` (a power of two) samples of a signal that
        arrives in pieces, halving its rate as often as that takes; a stride
        of 1 passes the signal through unchanged. */
    class Decimator
    {
    public:
        Decimator (int stride, double rate, juce::int64 numInputSamples)
        {
            auto length = numInputSamples;
            for (int done = 1; done < stride; done *= 2, rate /= 2.0)
            {
                stages.emplace_back (rate, length);
                length = stages.back().outputLength();
            }
            output.reserve ((size_t) length);
        }

        /** Adds the next samples of the signal, in order. */
        void append (const float* samples, int length)
        {
            if (stages.empty())
            {
                output.insert (output.end(), samples, samples + length);
                return;
            }

            std::vector<float> piece (samples, samples + length), next;
            for (size_t s = 0; s + 1 < stages.size(); ++s)
            {
                next.clear();
                stages[s].append (piece.data(), (int) piece.size(), next);
                std::swap (piece, next);
            }
            stages.back().append (piece.data(), (int) piece.size(), output);
        }

        /** The decimated signal, once every input sample has been added. */
        std::vector<float> finish() { return std::move (output); }

    private:
        std::vector<HalfRate> stages;
        std::vector<float> output;
    };

    /** Reads the file's first samples chunk by chunk as the mean of its
        channels (a sample that is not a finite number counts as silence),
        one of every `stride` of them after a low-pass. */
    std::optional<juce::AudioBuffer<float>> readMono (juce::AudioFormatReader& reader, juce::int64 numSamples, int stride)
    {
        const int numChannels = (int) reader.numChannels;
        const float gain = 1.0f / (float) numChannels;
        juce::AudioBuffer<float> chunk (numChannels, readChunkFrames);
        std::vector<float> mono ((size_t) readChunkFrames);
        Decimator decimator (stride, reader.sampleRate, numSamples);

        for (juce::int64 start = 0; start < numSamples; start += readChunkFrames)
        {
            const auto length = (int) std::min ((juce::int64) readChunkFrames, numSamples - start);
            if (! reader.read (&chunk, 0, length, start, true, true))
                return std::nullopt;

            juce::FloatVectorOperations::copyWithMultiply (mono.data(), chunk.getReadPointer (0), gain, length);
            for (int channel = 1; channel < numChannels; ++channel)
                juce::FloatVectorOperations::addWithMultiply (mono.data(), chunk.getReadPointer (channel), gain, length);

            // A sample that is not a finite number poisons the mean: that one
            // is mixed again from its finite channels alone.
            for (int i = 0; i < length; ++i)
                if (! std::isfinite (mono[(size_t) i]))
                {
                    float mean = 0.0f;
                    for (int channel = 0; channel < numChannels; ++channel)
                        if (const float sample = chunk.getSample (channel, i); std::isfinite (sample))
                            mean += gain * sample;
                    mono[(size_t) i] = std::isfinite (mean) ? mean : 0.0f;
                }
            decimator.append (mono.data(), length);
        }

        auto samples = decimator.finish();
        juce::AudioBuffer<float> buffer (1, (int) samples.size());
        std::copy (samples.begin(), samples.end(), buffer.getWritePointer (0));
        return buffer;
    }
}

std::optional<AudioGrooveAnalysis> AudioGrooveAnalysis::analyseFile (const juce::File& file, double bpm,
                                                                     juce::String* whyNot)
{
    printTrace ("\n=== ADVANCED GROOVE EXTRACTION WITH TEMPO GRID LOCKING ===\n");
    printTrace ("File: %s\n", file.getFileName().toRawUTF8());
    printTrace ("Target BPM: %.1f\n", bpm);

    const auto reader = createReader (file);
    const juce::String unreadable ("\"" + file.getFileName() + "\" could not be read as a WAV, AIFF, FLAC or Ogg Vorbis file.");
    if (reader == nullptr)
        return fail ("ERROR: Could not create audio reader\n", whyNot, unreadable);
    if (! readsSampleSize (*reader))
        return fail ("ERROR: Audio file has samples of a size its reader cannot read\n", whyNot, unreadable);

    return analyseReader (*reader, bpm, whyNot);
}

std::optional<AudioGrooveAnalysis> AudioGrooveAnalysis::analyseReader (juce::AudioFormatReader& reader, double bpm,
                                                                       juce::String* whyNot)
{
    const auto numChannels = reader.numChannels;
    const double sampleRate = reader.sampleRate;
    const juce::int64 length = std::max ((juce::int64) 0, reader.lengthInSamples);

    const bool compressed = isCompressed (reader);
    const int channelLimit = compressed ? maxCompressedChannels : maxChannels;
    const char* const kind = compressed ? "compressed " : "";

    if (numChannels == 0)
        return fail ("ERROR: Audio file has no channels\n", whyNot, "The audio file has no channels.");
    if (numChannels > (unsigned int) channelLimit)
    {
        printTrace ("ERROR: Audio file has %u channels, more than the %d a %sdrum loop can have\n", numChannels, channelLimit, kind);
        return fail ("", whyNot, "The audio file has " + juce::String (numChannels) + " channels; a " + kind
                                     + "drum loop can have at most " + juce::String (channelLimit) + ".");
    }
    if (! AudioGrooveGrid::isUsableSampleRate (sampleRate))
        return fail ("ERROR: Audio file has an invalid sample rate\n", whyNot,
                     "The audio file's sample rate (" + juce::String (sampleRate, 0) + " Hz) is not one a recording can have.");

    printTrace ("Audio: %u channels, %.0f Hz, %lld samples (%.2f seconds)\n",
                 numChannels, sampleRate, (long long) length, (double) length / sampleRate);

    if (! AudioGrooveGrid::isUsableTempo (bpm))
        printTrace ("WARNING: Unusable tempo (%.1f BPM), using %.1f BPM\n", bpm, AudioGrooveGrid::fallbackBpm);

    AudioGrooveAnalysis analysis;
    analysis.grid = AudioGrooveGrid::forTempo (bpm, sampleRate);
    printGrid (analysis.grid);

    // Only a lead-in and four bars at the slowest tempo the grid may follow
    // are analysed, so only they are read, however long the file; a file of
    // many channels is read only as far as the samples read (or decoded)
    // allow.
    const auto sampleLimit = compressed ? maxSamplesDecoded : maxSamplesRead;
    const auto numSamples = std::min ({ analysis.grid.analysedSamples(), length,
                                        sampleLimit / (juce::int64) numChannels });
    if (numSamples < length)
        printTrace ("Analysing the first %.2f seconds\n", (double) numSamples / sampleRate);

    const int stride = analysis.grid.analysisStride();
    const double analysisRate = sampleRate / stride;
    if (stride > 1)
        printTrace ("Analysing at %.0f Hz: one of every %d samples, after a low-pass\n", analysisRate, stride);

    analysis.fileSamples = length;
    analysis.samplesRead = numSamples;
    analysis.channels = numChannels;
    const auto mono = readMono (reader, numSamples, stride);
    if (! mono)
        return fail ("ERROR: Could not read audio data\n", whyNot, "The audio file could not be read to its end.");

    printTrace ("\nDetecting transients with improved spectral flux analysis...\n");
    TransientDetector detector;
    detector.setSensitivity (detectorSensitivity);
    detector.setMinGapMs (detectorMinGapMs);
    analysis.onsets = detector.detectOnsets (*mono, analysisRate, &analysis.echoes);
    for (auto* detected : { &analysis.onsets, &analysis.echoes })
        for (auto& onset : *detected)
            onset.sample *= stride;

    printTrace ("Found %zu raw transients\n", analysis.onsets.size());
    if (analysis.onsets.empty() && length < (juce::int64) (analysis.grid.secondsPerBeat * sampleRate))
        return fail ("ERROR: No transients detected - audio may be too quiet or lack rhythmic content\n", whyNot,
                     "No drum hits were found in the audio file, which is shorter than a beat at "
                         + juce::String (analysis.grid.bpm, 1) + " BPM (" + juce::String ((double) length / sampleRate, 2)
                         + " seconds): it is too short to hold a drum loop.");
    if (analysis.onsets.empty())
        return fail ("ERROR: No transients detected - audio may be too quiet or lack rhythmic content\n", whyNot,
                     "No drum hits were found: the audio may be silent, too quiet or lack rhythmic content.");

    printOnsets (analysis.onsets, sampleRate);
    return analysis;
}
