#include "library/AudioGrooveAnalysis.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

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

    /** A file's stream that notes where its reader last moved it. The WAV
        and AIFF readers move their stream to the bytes of the frame they are
        asked for before they read it, so once the first frame is read
        through them, the stream shows where the file's frames start. */
    class WatchedStream final : public juce::InputStream
    {
    public:
        explicit WatchedStream (std::unique_ptr<juce::InputStream> watched) : source (std::move (watched)) {}

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        int read (void* destination, int numBytes) override { return source->read (destination, numBytes); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 position) override
        {
            movedTo = position;
            return source->setPosition (position);
        }

        juce::int64 movedTo = -1; ///< where it was last moved to, -1 before it was

    private:
        std::unique_ptr<juce::InputStream> source;
    };

    /** A reader of the file, and its stream when the reader reads frames
        as they lie in the file. */
    struct OpenedFile
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        WatchedStream* stream = nullptr; ///< owned by the reader
    };

    /** A reader of the first of the basic formats that claims the file's
        extension and reads it; of a FLAC file that gives no length, one that
        is handed only as much of it as is measured. */
    OpenedFile createReader (const juce::File& file)
    {
        if (const auto bytes = flacBytesToMeasure (file))
        {
            auto stream = file.createInputStream();
            if (stream == nullptr)
                return {};
            return { std::unique_ptr<juce::AudioFormatReader> (juce::FlacAudioFormat().createReaderFor (
                         new juce::SubregionStream (stream.release(), 0, *bytes, true), true)) };
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (auto* format : formats)
            if (format->canHandleFile (file))
                if (auto in = file.createInputStream())
                {
                    // A reader takes the stream over; without one, it stays here.
                    auto stream = std::make_unique<WatchedStream> (std::move (in));
                    if (auto* reader = format->createReaderFor (stream.get(), false))
                        return { std::unique_ptr<juce::AudioFormatReader> (reader), stream.release() };
                }
        return {};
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
        explicit HalfRate (double inputRate)
        {
            // A Blackman-windowed sinc whose transition runs from 18 kHz to as
            // far above the new Nyquist frequency, where what folds back lands
            // above 18 kHz again.
            constexpr double keptBelow = 18000.0;
            const double transition = (inputRate / 2.0 - 2.0 * keptBelow) / inputRate;
            reach = (int) std::ceil (5.5 / transition / 2.0);
            reach += reach % 2 == 0 ? 1 : 0; // the outermost taps of a half-band are not zero
            std::vector<double> taps;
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
            // Every other tap of a half-band is zero but the centre one: an
            // output sums the centre and the odd samples around it.
            for (size_t i = 0; i < taps.size(); i += 2)
                oddTaps.push_back ((float) (taps[i] / sum));
            centreTap = (float) (taps[(size_t) reach] / sum);
            held.assign ((size_t) reach, 0.0f); // the silence before the first
        }

        /** Adds the next samples, in order, and appends the outputs whose
            taps they complete. */
        void append (const float* samples, int length, std::vector<float>& output)
        {
            held.insert (held.end(), samples, samples + length);
            emit (output);
        }

        /** Appends the outputs that remain once every sample is added. */
        void finish (std::vector<float>& output)
        {
            held.resize (held.size() + (size_t) reach, 0.0f); // the silence after the last
            emit (output);
        }

    private:
        /** Computes every output whose taps are held: the first held sample
            lies `reach` before the next output's centre, so the held samples'
            even places carry the odd taps and their odd places the centres. */
        void emit (std::vector<float>& output)
        {
            const auto span = (size_t) (2 * reach + 1);
            if (held.size() < span)
                return;
            const auto count = (held.size() - span) / 2 + 1;
            const auto taps = oddTaps.size();
            const auto firstCentre = (size_t) (reach - 1) / 2;
            evens.resize (count + taps - 1);
            odds.resize (firstCentre + count);
            for (size_t i = 0; i < evens.size(); ++i)
                evens[i] = held[2 * i];
            for (size_t i = 0; i < odds.size(); ++i)
                odds[i] = held[2 * i + 1];

            const auto first = output.size();
            output.resize (first + count);
            float* out = output.data() + first;
            juce::FloatVectorOperations::copyWithMultiply (out, odds.data() + firstCentre, centreTap, (int) count);
            for (size_t j = 0; j < taps; ++j)
                juce::FloatVectorOperations::addWithMultiply (out, evens.data() + j, oddTaps[j], (int) count);

            // What no later output reaches is dropped.
            held.erase (held.begin(), held.begin() + (std::ptrdiff_t) (2 * count));
        }

        int reach = 0; ///< input samples on each side of an output's centre
        std::vector<float> oddTaps; ///< from the output's centre less the reach on, every other
        float centreTap = 0.0f;
        std::vector<float> held; ///< the input from the next output's centre less the reach on
        std::vector<float> evens, odds; ///< the held samples split by their place, reused
    };

    /** Keeps one of every `stride` (a power of two) samples of a signal that
        arrives in pieces, halving its rate as often as that takes; a stride
        of 1 passes the signal through unchanged. */
    class Decimator
    {
    public:
        Decimator (int stride, double rate, juce::int64 numInputSamples)
        {
            for (int done = 1; done < stride; done *= 2, rate /= 2.0)
                stages.emplace_back (rate);
            pieces.resize (stages.size());
            output.reserve ((size_t) (numInputSamples / stride + 1));
        }

        /** Adds the next samples of the signal, in order. */
        void append (const float* samples, int length)
        {
            if (stages.empty())
            {
                output.insert (output.end(), samples, samples + length);
                return;
            }
            for (size_t s = 0; s < stages.size(); ++s)
            {
                auto& to = s + 1 < stages.size() ? pieces[s] : output;
                if (s > 0)
                    samples = pieces[s - 1].data(), length = (int) pieces[s - 1].size();
                stages[s].append (samples, length, to);
            }
            for (auto& piece : pieces)
                piece.clear();
        }

        /** The decimated signal, once every input sample has been added. */
        std::vector<float> finish()
        {
            for (size_t s = 0; s < stages.size(); ++s)
            {
                auto& to = s + 1 < stages.size() ? pieces[s] : output;
                if (s > 0)
                    stages[s].append (pieces[s - 1].data(), (int) pieces[s - 1].size(), to);
                stages[s].finish (to);
            }
            return std::move (output);
        }

    private:
        std::vector<HalfRate> stages;
        std::vector<std::vector<float>> pieces; ///< each stage's output but the last's, reused
        std::vector<float> output;
    };

    /** How a file lays out its frames, where they can be decoded here: one
        sample of every channel after another, each an integer of 16, 24 or
        32 bits or a 32-bit float, in the file's byte order. */
    struct FrameLayout
    {
        juce::int64 firstByte = 0;
        int bytesPerSample = 0;
        bool bigEndian = false;
        bool isFloat = false;
    };

    /** The bytes a frame buffer holds beyond its frames, so that a sample
        can be read as a 32-bit word however few bytes it has. */
    constexpr int wordPadding = 3;

    /** An integer sample of the size and byte order, as a signed number of
        that many bytes. */
    template <int bytes, bool bigEndian>
    inline juce::int32 integerSampleAt (const unsigned char* p)
    {
        juce::uint32 word;
        std::memcpy (&word, p, sizeof (word));
        word = bigEndian ? juce::ByteOrder::swapIfLittleEndian (word) : juce::ByteOrder::swapIfBigEndian (word) << (8 * (4 - bytes));
        return (juce::int32) word >> (8 * (4 - bytes));
    }

    template <bool bigEndian>
    inline float floatSampleAt (const unsigned char* p)
    {
        const auto bits = (juce::uint32) integerSampleAt<4, bigEndian> (p);
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** The mean of every frame's channels, decoded from the file's bytes in
        one pass. A float sample that is not a finite number counts as
        silence, and a mean that is not one as silence too. */
    template <int bytes, bool bigEndian, bool isFloat>
    void mixFrames (const unsigned char* frames, int numFrames, int numChannels, float* mono)
    {
        const int frameBytes = bytes * numChannels;
        if constexpr (isFloat)
        {
            const float gain = 1.0f / (float) numChannels;
            for (int i = 0; i < numFrames; ++i, frames += frameBytes)
            {
                float mean = 0.0f;
                for (int channel = 0; channel < numChannels; ++channel)
                    if (const float sample = floatSampleAt<bigEndian> (frames + channel * bytes); std::isfinite (sample))
                        mean += gain * sample;
                mono[i] = std::isfinite (mean) ? mean : 0.0f;
            }
        }
        else
        {
            // Samples of up to 24 bits add up within 32 bits over every
            // channel a file may have; they are scaled as JUCE's readers
            // scale them, left-justified in 32 bits.
            using Sum = std::conditional_t<bytes < 4, juce::int32, juce::int64>;
            const double scale = (double) (1 << (8 * (4 - bytes))) / (double) 0x7fffffff / numChannels;
            for (int i = 0; i < numFrames; ++i, frames += frameBytes)
            {
                Sum sum = 0;
                const unsigned char* sample = frames;
               #pragma GCC unroll 4
                for (int channel = 0; channel < numChannels; ++channel, sample += bytes)
                    sum += integerSampleAt<bytes, bigEndian> (sample);
                mono[i] = (float) ((double) sum * scale);
            }
        }
    }

    using FrameMixer = void (*) (const unsigned char*, int, int, float*);

    template <bool bigEndian>
    FrameMixer frameMixerOf (const FrameLayout& layout)
    {
        switch (layout.bytesPerSample)
        {
            case 2: return mixFrames<2, bigEndian, false>;
            case 3: return mixFrames<3, bigEndian, false>;
            default: return layout.isFloat ? mixFrames<4, bigEndian, true> : mixFrames<4, bigEndian, false>;
        }
    }

    /** The layout of the reader's frames, when it reads a WAV file or an
        (uncompressed) AIFF file of samples decoded here; nothing for any
        other reader. The reader moves its stream to the bytes of the frame it
        is asked for before it reads them, so the first frame read through it
        shows where the frames start; that place is taken only where its bytes
        decode to the samples the reader gave. */
    std::optional<FrameLayout> frameLayoutOf (juce::AudioFormatReader& reader, WatchedStream* stream)
    {
        const auto bits = reader.bitsPerSample;
        const bool wav = reader.getFormatName() == juce::WavAudioFormat().getFormatName();
        const bool aiff = reader.getFormatName() == juce::AiffAudioFormat().getFormatName();
        if (stream == nullptr || ! (wav || aiff) || reader.lengthInSamples <= 0
            || ! (bits == 16 || bits == 24 || bits == 32) || (reader.usesFloatingPointData && bits != 32))
            return std::nullopt;

        // An AIFC file may hold its samples in either byte order; a plain
        // AIFF file holds them big-endian.
        char form[4] = {};
        if (aiff && ! (stream->setPosition (8) && stream->read (form, 4) == 4 && std::memcmp (form, "AIFF", 4) == 0))
            return std::nullopt;

        const int numChannels = (int) reader.numChannels;
        juce::AudioBuffer<float> frame (numChannels, 1);
        stream->movedTo = -1;
        if (! reader.read (&frame, 0, 1, 0, true, true) || stream->movedTo < 0)
            return std::nullopt;

        const FrameLayout layout { stream->movedTo, (int) bits / 8, aiff, reader.usesFloatingPointData };
        const int frameBytes = layout.bytesPerSample * numChannels;
        std::vector<unsigned char> bytes ((size_t) (frameBytes + wordPadding));
        if (! stream->setPosition (layout.firstByte) || stream->read (bytes.data(), frameBytes) != frameBytes)
            return std::nullopt;

        const auto decode = layout.bigEndian ? frameMixerOf<true> (layout) : frameMixerOf<false> (layout);
        for (int channel = 0; channel < numChannels; ++channel)
        {
            float sample = 0.0f;
            decode (bytes.data() + channel * layout.bytesPerSample, 1, 1, &sample);
            if (! (std::abs (sample - frame.getSample (channel, 0)) <= 1.0e-6f))
                return std::nullopt;
        }
        return layout;
    }

    /** Reads the file's first samples chunk by chunk as the mean of its
        channels (a sample that is not a finite number counts as silence),
        one of every `stride` of them after a low-pass. Frames laid out as
        the file holds them are decoded and mixed straight from its bytes;
        past the file's end they count as silence, as the reader reads them. */
    std::optional<std::vector<float>> readMono (juce::AudioFormatReader& reader, WatchedStream* stream,
                                                juce::int64 numSamples, int stride)
    {
        const int numChannels = (int) reader.numChannels;
        std::vector<float> mono ((size_t) readChunkFrames);
        Decimator decimator (stride, reader.sampleRate, numSamples);

        if (const auto layout = frameLayoutOf (reader, stream))
        {
            printTrace ("Decoding the file's %d-bit frames\n", 8 * layout->bytesPerSample);
            const auto mix = layout->bigEndian ? frameMixerOf<true> (*layout) : frameMixerOf<false> (*layout);
            const int frameBytes = layout->bytesPerSample * numChannels;
            std::vector<unsigned char> bytes ((size_t) (readChunkFrames * frameBytes + wordPadding));
            for (juce::int64 start = 0; start < numSamples; start += readChunkFrames)
            {
                const auto length = (int) std::min ((juce::int64) readChunkFrames, numSamples - start);
                const int wanted = length * frameBytes;
                int got = 0;
                if (stream->setPosition (layout->firstByte + start * frameBytes))
                    got = std::max (0, stream->read (bytes.data(), wanted));
                std::fill (bytes.begin() + got, bytes.begin() + wanted, (unsigned char) 0);
                mix (bytes.data(), length, numChannels, mono.data());
                decimator.append (mono.data(), length);
            }
        }
        else
        {
            const float gain = 1.0f / (float) numChannels;
            juce::AudioBuffer<float> chunk (numChannels, readChunkFrames);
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
        }

        return decimator.finish();
    }

    /** Reads and analyses what the reader gives (see analyseReader), its
            frames straight from the stream where it reads them as they lie. */
        std::optional<AudioGrooveAnalysis> analyse (juce::AudioFormatReader& reader, WatchedStream* stream, double bpm,
                                                    juce::String* whyNot)
    {
        const auto numChannels = reader.numChannels;
        const double sampleRate = reader.sampleRate;
        const juce::int64 length = std::max ((juce::int64) 0, reader.lengthInSamples);

        const bool compressed = isCompressed (reader);
        const int channelLimit = compressed ? AudioGrooveAnalysis::maxCompressedChannels : AudioGrooveAnalysis::maxChannels;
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
        const auto sampleLimit = compressed ? AudioGrooveAnalysis::maxSamplesDecoded : AudioGrooveAnalysis::maxSamplesRead;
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
        auto mono = readMono (reader, stream, numSamples, stride);
        if (! mono)
            return fail ("ERROR: Could not read audio data\n", whyNot, "The audio file could not be read to its end.");

        printTrace ("\nDetecting transients with improved spectral flux analysis...\n");
        TransientDetector detector;
        detector.setSensitivity (AudioGrooveAnalysis::detectorSensitivity);
        detector.setMinGapMs (AudioGrooveAnalysis::detectorMinGapMs);
        float* const channels[] = { mono->data() };
        analysis.onsets = detector.detectOnsets (juce::AudioBuffer<float> (channels, 1, (int) mono->size()), analysisRate);
        for (auto& onset : analysis.onsets)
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
}

std::optional<AudioGrooveAnalysis> AudioGrooveAnalysis::analyseFile (const juce::File& file, double bpm,
                                                                     juce::String* whyNot)
{
    printTrace ("\n=== ADVANCED GROOVE EXTRACTION WITH TEMPO GRID LOCKING ===\n");
    printTrace ("File: %s\n", file.getFileName().toRawUTF8());
    printTrace ("Target BPM: %.1f\n", bpm);

    const auto opened = createReader (file);
    const auto& reader = opened.reader;
    const juce::String unreadable ("\"" + file.getFileName() + "\" could not be read as a WAV, AIFF, FLAC or Ogg Vorbis file.");
    if (reader == nullptr)
        return fail ("ERROR: Could not create audio reader\n", whyNot, unreadable);
    if (! readsSampleSize (*reader))
        return fail ("ERROR: Audio file has samples of a size its reader cannot read\n", whyNot, unreadable);

    return analyse (*reader, opened.stream, bpm, whyNot);
}

std::optional<AudioGrooveAnalysis> AudioGrooveAnalysis::analyseReader (juce::AudioFormatReader& reader, double bpm,
                                                                       juce::String* whyNot)
{
    return analyse (reader, nullptr, bpm, whyNot);
}
