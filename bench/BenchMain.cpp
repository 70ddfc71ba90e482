#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

// Benchmarks construct processors, which write presets under HOME: keep them in
// a scratch folder of their own.
int main (int argc, char** argv)
{
    char pattern[] = "/tmp/swingloom-bench-XXXXXX";
    if (::mkdtemp (pattern) == nullptr)
        return 1;
    const juce::File scratch (pattern);
    ::setenv ("HOME", pattern, 1);
    ::setenv ("TMPDIR", pattern, 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    scratch.deleteRecursively();
    return result;
}
