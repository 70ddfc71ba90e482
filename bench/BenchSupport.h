#pragma once

// What the benchmarks share: quiet output and a host transport that plays.
#include "diagnostics/TraceWriter.h"
#include "processor/TactwrightAudioProcessor.h"

#include <JuceHeader.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace swingloom::bench
{
    /** Sends standard output and error to /dev/null while it lives: the
        plug-in traces every step of its work, which would bury the results. */
    class QuietOutput
    {
    public:
        QuietOutput()
        {
            flushTrace();
            std::fflush (stdout);
            std::fflush (stderr);
            savedOut = ::dup (STDOUT_FILENO);
            savedErr = ::dup (STDERR_FILENO);
            const int null = ::open ("/dev/null", O_WRONLY);
            ::dup2 (null, STDOUT_FILENO);
            ::dup2 (null, STDERR_FILENO);
            ::close (null);
        }

        ~QuietOutput()
        {
            flushTrace(); // the audio thread's queued lines go to /dev/null too
            std::fflush (stdout);
            std::fflush (stderr);
            ::dup2 (savedOut, STDOUT_FILENO);
            ::dup2 (savedErr, STDERR_FILENO);
            ::close (savedOut);
            ::close (savedErr);
        }

    private:
        int savedOut = -1, savedErr = -1;
    };

    /** A host transport that plays on at 120 BPM from wherever ppq is set to
        (or stands there, while playing is false). */
    class PlayingTransport final : public juce::AudioPlayHead
    {
    public:
        static constexpr double bpm = 120.0;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setBpm (bpm);
            info.setPpqPosition (ppq);
            return info;
        }

        /** Moves on by one block of numSamples at the sample rate. */
        void advance (int numSamples, double sampleRate) { ppq += numSamples / (sampleRate * 60.0 / bpm); }

        double ppq = 0.0;
        bool playing = true;
    };

    /** Prepares the processor to play at the rate and block size, following the transport. */
    inline void prepareToPlayOn (TactwrightAudioProcessor& processor, juce::AudioPlayHead& transport,
                                 double sampleRate, int blockSize)
    {
        processor.setPlayHead (&transport);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }
}
