/*
 * Runs the host executable on the plug-in bundle as a child process and gathers a HostRun from it:
 * the child's combined stdout and stderr, its exit code and the text of its trace file. runHost
 * appends a --trace argument naming a fresh temporary file, then reads and deletes that file after
 * the run. runHostExactly passes the arguments through unchanged. The queries split the captured
 * output into lines on each call; has matches a whole line, value matches a key followed by a
 * space, and linesStartingWith matches a prefix.
 */
#include "e2e/HostRunner.h"

namespace swingloom::test
{
    bool HostRun::has (const juce::String& line) const
    {
        return juce::StringArray::fromLines (output).contains (line);
    }

    juce::String HostRun::value (const juce::String& key) const
    {
        // The first matching line wins. For "EDITOR width=1200 height=700" and key "EDITOR" the
        // result is "width=1200 height=700", while "EDITOR_CLOSED" is skipped because no space
        // follows the key.
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (key + " "))
                return line.substring (key.length() + 1);
        return {};
    }

    juce::StringArray HostRun::linesStartingWith (const juce::String& prefix) const
    {
        juce::StringArray result;
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (prefix))
                result.add (line);
        return result;
    }

    HostRun runHost (std::initializer_list<juce::String> arguments)
    {
        juce::StringArray list;
        for (const auto& a : arguments)
            list.add (a);
        return runHost (list);
    }

    HostRun runHost (const juce::StringArray& arguments)
    {
        // A file per run: the tests run in parallel.
        const auto traceFile = juce::File::createTempFile (".log");
        auto withTrace = arguments;
        withTrace.add ("--trace=" + traceFile.getFullPathName());

        auto run = runHostExactly (withTrace);
        run.trace = traceFile.loadFileAsString();
        traceFile.deleteFile();
        return run;
    }

    HostRun runHostExactly (const juce::StringArray& arguments)
    {
       #if defined (SWINGLOOM_HOST_EXECUTABLE) && defined (SWINGLOOM_BUNDLE_PATH)
        juce::StringArray command { SWINGLOOM_HOST_EXECUTABLE, SWINGLOOM_BUNDLE_PATH };
        command.addArray (arguments);

        HostRun run;
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            run.output = "could not start " + command.joinIntoString (" ");
            return run;
        }
        // The output is read until the child closes it, and only then is the exit awaited, for at
        // most 120000 ms.
        run.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        run.exitCode = (int) process.getExitCode();
        return run;
       #else
        juce::ignoreUnused (arguments);
        // Without the build's host and bundle paths, nothing is launched and a default HostRun
        // comes back.
        return {};
       #endif
    }
}
