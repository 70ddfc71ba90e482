/*
 * Installs itself as the current JUCE logger when constructed, stores each logged message as one
 * line, and puts back the previously current logger when destroyed, so tests can read what was
 * logged meanwhile.
 */
#pragma once

#include <JuceHeader.h>

namespace swingloom::test
{
    /** Collects every line written to the JUCE logger while it lives. */
    class LoggerCapture : private juce::Logger
    {
    public:
        /* Remembers the logger that was current before taking over, so the destructor can restore
           it. */
        LoggerCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~LoggerCapture() override { juce::Logger::setCurrentLogger (previous); }

        const juce::StringArray& getLines() const { return lines; }
        /* Joins the lines with newlines and adds no trailing newline. */
        juce::String getText() const { return lines.joinIntoString ("\n"); }

    private:
        void logMessage (const juce::String& message) override { lines.add (message); }

        juce::Logger* previous;
        juce::StringArray lines;
    };
}
