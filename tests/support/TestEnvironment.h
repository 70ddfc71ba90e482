#pragma once

#include <JuceHeader.h>

namespace swingloom::test
{
    /** Folder that HOME and TMPDIR point at for the whole test process. */
    juce::File processScratchFolder();

    /** Points HOME and TMPDIR at a fresh, empty folder of its own for as long as
        it lives, then restores the previous values and deletes the folder. */
    class ScratchHome
    {
    public:
        ScratchHome();
        ~ScratchHome();

        juce::File home() const { return root.getChildFile ("home"); }
        juce::File temp() const { return root.getChildFile ("tmp"); }

        /** The folder presets are stored in under this home. */
        juce::File presetsFolder() const;

    private:
        juce::File root;
        juce::String previousHome, previousTemp;

        JUCE_DECLARE_NON_COPYABLE (ScratchHome)
    };

    /** Runs the JUCE message loop on this (the message) thread for the given
        time, so that posted messages, async calls and timers are delivered. */
    void pumpMessages (int milliseconds);

    /** Runs the message loop until the condition holds or the time runs out;
        returns the condition's final value. */
    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

    /** Captures everything printed to standard output while it lives. */
    class StdoutCapture
    {
    public:
        StdoutCapture();
        ~StdoutCapture();

        /** Stops capturing (if still capturing) and returns the captured text. */
        juce::String finish();

        /** Whether some capture is under way: test failures printed now would be swallowed. */
        static bool isCapturing() noexcept;

    private:
        int savedFd = -1;
        juce::File file;
        bool finished = false;
        juce::String text;
    };

    /** Everything the operation printed to standard output. */
    juce::String traceOf (const std::function<void()>& operation);

    /** How many times the text holds the needle. */
    int countOccurrences (const juce::String& text, const juce::String& needle);
}
