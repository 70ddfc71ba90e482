#pragma once

#include <JuceHeader.h>

#include <string>
#include <vector>

/** Trace output gathered while a lock is held and written once it has been
    released, so that no thread waiting for that lock also waits for the
    console.

    Declare it before the lock's scope guard: the guard is destroyed first and
    releases the lock, then this object's destructor writes the gathered text.
    Lines for standard output and for the JUCE logger keep their order. */
class DeferredTrace
{
public:
    DeferredTrace() = default;
    ~DeferredTrace();

    /** Adds printf-formatted text for standard output. */
    void print (const char* format, ...)
#if defined(__GNUC__)
        __attribute__ ((format (printf, 2, 3)))
#endif
        ;

    /** Adds one line for the JUCE logger. */
    void log (const juce::String& line);

    /** Writes everything gathered so far and forgets it. */
    void write();

private:
    struct Entry
    {
        bool toLogger;
        std::string text;
    };
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE (DeferredTrace)
};

/** Writes printf-formatted text into standard output's buffer, which the
    trace's background writer flushes within a few milliseconds (TraceWriter.h).
    Not for the audio thread (printTraceFromAudioThread is), nor for code that
    holds a lock another thread may be waiting for: gather such text in a
    DeferredTrace instead. */
void printTrace (const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 1, 2)))
#endif
    ;
