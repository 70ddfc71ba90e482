/*
 * Gathers trace text into ordered entries, one per logger line and one per run of console text.
 * Entries are written in order by write() or the destructor, then forgotten. printTrace writes
 * straight to standard output and marks the trace as written.
 */
#include "diagnostics/DeferredTrace.h"

#include "diagnostics/TraceWriter.h"

#include <cstdarg>
#include <cstdio>

DeferredTrace::~DeferredTrace()
{
    write();
}

void DeferredTrace::print (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    va_list copy;
    va_copy (copy, args);
    // A null buffer only measures the formatted length; the copy is needed because args cannot be
    // reused once vsnprintf has read it.
    const int length = std::vsnprintf (nullptr, 0, format, copy);
    va_end (copy);

    if (length > 0)
    {
        // Consecutive console text shares one entry.
        if (entries.empty() || entries.back().toLogger)
            entries.push_back ({ false, {} });

        auto& text = entries.back().text;
        const auto start = text.size();
        // The extra byte takes the terminating null vsnprintf writes, and the next resize removes
        // it.
        text.resize (start + static_cast<size_t> (length) + 1);
        std::vsnprintf (text.data() + start, static_cast<size_t> (length) + 1, format, args);
        text.resize (start + static_cast<size_t> (length));
    }
    va_end (args);
}

void DeferredTrace::log (const juce::String& line)
{
    entries.push_back ({ true, line.toStdString() });
}

void DeferredTrace::write()
{
    for (const auto& entry : entries)
    {
        if (entry.toLogger)
        {
            // The logger writes unbuffered: what standard output holds goes first, to keep the order.
            std::fflush (stdout);
            juce::Logger::writeToLog (juce::String::fromUTF8 (entry.text.c_str()));
        }
        else
        {
            std::fputs (entry.text.c_str(), stdout);
            noteTraceWritten();
        }
    }
    entries.clear();
}

void printTrace (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    std::vprintf (format, args);
    va_end (args);
    noteTraceWritten();
}
