#include "library/AudioGrooveAnalysis.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>

namespace
{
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

    std::optional<AudioGrooveAnalysis> fail (const char* line)
    {
        printTrace ("%s", line);
        return std::nullopt;
    }
}

std::optional<AudioGrooveAnalysis> AudioGrooveAnalysis::analyseFile (const juce::File& file, double bpm)
{
    printTrace ("\n=== ADVANCED GROOVE EXTRACTION WITH TEMPO GRID LOCKING ===\n");
    printTrace ("File: %s\n", file.getFileName().toRawUTF8());
    printTrace ("Target BPM: %.1f\n", bpm);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return fail ("ERROR: Could not create audio reader\n");

    return analyseReader (*reader, bpm);
}

std::optional<AudioGrooveAnalysis> AudioGrooveAnalysis::analyseReader (juce::AudioFormatReader& reader, double bpm)
{
    const int numChannels = (int) reader.numChannels;
    const double sampleRate = reader.sampleRate;
    const juce::int64 length = std::max ((juce::int64) 0, reader.lengthInSamples);

    if (numChannels <= 0)
        return fail ("ERROR: Audio file has no channels\n");
    if (! AudioGrooveGrid::isUsableSampleRate (sampleRate))
        return fail ("ERROR: Audio file has an invalid sample rate\n");

    printTrace ("Audio: %d channels, %.0f Hz, %lld samples (%.2f seconds)\n",
                 numChannels, sampleRate, (long long) length, (double) length / sampleRate);

    if (! AudioGrooveGrid::isUsableTempo (bpm, sampleRate))
        printTrace ("WARNING: Unusable tempo (%.1f BPM), using %.1f BPM\n", bpm, AudioGrooveGrid::fallbackBpm);

    AudioGrooveAnalysis analysis;
    analysis.grid = AudioGrooveGrid::forTempo (bpm, sampleRate);
    printGrid (analysis.grid);

    // Only a lead-in and four bars at the slowest tempo the grid may follow
    // are analysed, so only they are read, however long the file.
    const auto numSamples = std::min (analysis.grid.analysedSamples(), length);
    if (numSamples < length)
        printTrace ("Analysing the first %.2f seconds\n", (double) numSamples / sampleRate);

    juce::AudioBuffer<float> buffer (numChannels, (int) numSamples);
    if (! reader.read (&buffer, 0, (int) numSamples, 0, true, true))
        return fail ("ERROR: Could not read audio data\n");

    printTrace ("\nDetecting transients with improved spectral flux analysis...\n");
    TransientDetector detector;
    detector.setSensitivity (detectorSensitivity);
    detector.setMinGapMs (detectorMinGapMs);
    analysis.onsets = detector.detectOnsets (buffer, sampleRate);

    printTrace ("Found %zu raw transients\n", analysis.onsets.size());
    if (analysis.onsets.empty())
        return fail ("ERROR: No transients detected - audio may be too quiet or lack rhythmic content\n");

    printOnsets (analysis.onsets, sampleRate);
    return analysis;
}
