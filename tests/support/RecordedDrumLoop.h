#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

/** Ends a test that cannot run without the recorded drum samples: skipped,
    or failed where the run must have them (see DrumSampleKit::required). */
#define SWINGLOOM_END_WITHOUT_DRUM_SAMPLES()                                                     \
    do                                                                                         \
    {                                                                                          \
        if (::swingloom::test::DrumSampleKit::required())                                      \
            FAIL() << ::swingloom::test::DrumSampleKit::missingMessage();                      \
        GTEST_SKIP() << ::swingloom::test::DrumSampleKit::missingMessage();                    \
    } while (false)

namespace swingloom::test
{
    /** Recorded drum samples read from a folder (tools/fetch-drum-samples.sh
        fills it from Debian's drum-machine data package), each kept at the rate
        it was recorded at. */
    class DrumSampleKit
    {
    public:
        /** The folder the build names for the samples. */
        static juce::File folder();

        /** Reads the files (paths relative to the folder); nothing when any of
            them is missing or unreadable. */
        static std::optional<DrumSampleKit> load (const juce::StringArray& names, const juce::File& from = folder());

        /** Why a test that needs the samples cannot run when they are missing. */
        static std::string missingMessage();

        /** Whether this run must have the samples: ./test.sh fetches them and
            sets SWINGLOOM_REQUIRE_DRUM_SAMPLES, so a test that cannot find
            them there fails instead of being skipped. */
        static bool required();

        /** The sample of that name, mono at its own rate; a test error when the
            kit was not loaded with it. */
        const juce::AudioBuffer<float>& sample (const juce::String& name) const;
        double sampleRate (const juce::String& name) const;

    private:
        struct Recording
        {
            juce::AudioBuffer<float> audio;
            double rate = 0.0;
        };
        std::map<juce::String, Recording> recordings;
    };

    /** One recorded sample placed in a loop. */
    struct SampleHit
    {
        juce::String sample;   ///< name in the kit, e.g. "GMRockKit/Kick-Hard.wav"
        int step = 0;          ///< sixteenth-note step from the start of the loop
        float offset = 0.0f;   ///< distance from the step's grid position, fraction of a step
        float gain = 1.0f;
    };

    /** A drum loop in sixteenth notes made of recorded samples.

        A sample's hit starts where its level first reaches a twentieth of its
        peak; that point is placed exactly on the hit's position, and whatever
        the recording holds before it sounds just before (cut off at the start
        of the loop). Samples recorded at another rate are resampled. */
    struct RecordedDrumLoop
    {
        juce::String name;
        double bpm = 120.0;
        double leadInSeconds = 0.0;   ///< silence before step 0
        int bars = 4;
        std::vector<SampleHit> hits;

        /** Every sample name the loop uses, once each. */
        juce::StringArray sampleNames() const;

        double stepSeconds() const { return 60.0 / bpm / 4.0; }

        /** The steps of the loop that are hit, each with the offset of its
            earliest hit: what an import should find. A hit lands on the step
            nearest to where it is played, so its offset is within half a step. */
        std::map<int, float> hitSteps() const;

        /** Sample position on which the hit starts. */
        juce::int64 hitPosition (const SampleHit& hit, double sampleRate) const;

        /** The loop at the rate, every channel alike. The buffer holds the
            bars and the ring of the last hits after them. */
        juce::AudioBuffer<float> render (const DrumSampleKit& kit, double sampleRate, int numChannels = 2) const;
    };

    /** Index of the first sample whose level reaches a twentieth of the
        buffer's peak: where a recorded hit starts. */
    int hitStartOf (const juce::AudioBuffer<float>& recording);
}
