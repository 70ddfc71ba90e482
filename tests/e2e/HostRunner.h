#pragma once

#include <JuceHeader.h>

#include <initializer_list>

namespace swingloom::test
{
    /** What one run of the headless host printed. */
    struct HostRun
    {
        int exitCode = -1;
        juce::String output; // the host's facts (and anything else on its standard output and error)
        juce::String trace;  // the plug-in's trace, from the file the host wrote it to

        bool has (const juce::String& line) const;

        /** The rest of the first line that starts with key + " ", or "". */
        juce::String value (const juce::String& key) const;

        /** Every line that starts with the prefix. */
        juce::StringArray linesStartingWith (const juce::String& prefix) const;
    };

    /** Runs the headless host on the freshly built bundle with these arguments,
        its trace going to a file of its own that is read into HostRun::trace. */
    HostRun runHost (std::initializer_list<juce::String> arguments);
    HostRun runHost (const juce::StringArray& arguments);

    /** Runs the host with exactly these arguments, in the current folder. */
    HostRun runHostExactly (const juce::StringArray& arguments);
}
