#include "HostOutput.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    /** The stream the facts go to: standard output until the trace is sent elsewhere. */
    std::FILE* facts = stdout;
}

void say (const juce::String& line)
{
    std::fprintf (facts, "%s\n", line.toRawUTF8());
    std::fflush (facts);
}

void sayInBoth (const juce::String& line)
{
    say (line);
    if (facts != stdout)
    {
        std::fprintf (stdout, "%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }
}

bool sendTraceTo (const juce::File& file)
{
    const int trace = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (trace < 0)
        return false;

    // The facts keep the original standard output; descriptors 1 and 2, which
    // the plug-in's printf and JUCE's logger write to, now lead to the file.
    const int original = ::dup (STDOUT_FILENO);
    std::FILE* stream = original >= 0 ? ::fdopen (original, "w") : nullptr;
    if (stream == nullptr)
    {
        if (original >= 0)
            ::close (original);
        ::close (trace);
        return false;
    }

    std::fflush (stdout);
    std::fflush (stderr);
    ::dup2 (trace, STDOUT_FILENO);
    ::dup2 (trace, STDERR_FILENO);
    ::close (trace);
    facts = stream;
    return true;
}
