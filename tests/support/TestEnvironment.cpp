/*
 * Gives the test process its own scratch folder and points HOME and TMPDIR into it. ScratchHome
 * makes a nested folder under that scratch folder, so initialiseProcessScratch must run first.
 * Helpers run the JUCE message loop for a time or until a condition holds. StdoutCapture sends
 * file descriptor 1 to a temporary file until finish and counts the captures under way. Test
 * failures printed during a capture can then be repeated elsewhere.
 */
#include "support/TestEnvironment.h"

#include "diagnostics/TraceWriter.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace swingloom::test
{
    namespace
    {
        juce::File& scratchRoot()
        {
            // Empty until initialiseProcessScratch assigns it.
            static juce::File root;
            return root;
        }

        juce::File makeUniqueFolder (const juce::File& parent, const juce::String& prefix)
        {
            // mkdtemp needs the parent to exist already.
            parent.createDirectory();
            auto pattern = parent.getChildFile (prefix + "XXXXXX").getFullPathName().toStdString();
            // mkdtemp replaces the XXXXXX in the buffer in place; on failure the reason is printed
            // and the process aborts.
            if (::mkdtemp (pattern.data()) == nullptr)
            {
                std::perror ("mkdtemp");
                std::abort();
            }
            return juce::File (pattern);
        }

        void pointHomeAt (const juce::File& root)
        {
            // Both subfolders are created before the variables name them; setenv's 1 overwrites
            // existing values.
            root.getChildFile ("home").createDirectory();
            root.getChildFile ("tmp").createDirectory();
            ::setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
            ::setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
        }

        juce::String getEnv (const char* name)
        {
            const char* value = std::getenv (name);
            // An unset variable and an empty one read the same.
            return value != nullptr ? juce::String (value) : juce::String();
        }
    }

    void initialiseProcessScratch()
    {
        // TMPDIR is read here, before pointHomeAt replaces it.
        const auto base = getEnv ("TMPDIR").isNotEmpty() ? juce::File (getEnv ("TMPDIR")) : juce::File ("/tmp");
        scratchRoot() = makeUniqueFolder (base, "swingloom-test-");
        pointHomeAt (scratchRoot());
    }

    void removeProcessScratch()
    {
        // Any non-empty SWINGLOOM_KEEP_SCRATCH leaves the folder for inspection.
        if (getEnv ("SWINGLOOM_KEEP_SCRATCH").isEmpty() && scratchRoot().isDirectory())
            scratchRoot().deleteRecursively (false);
    }

    juce::File processScratchFolder() { return scratchRoot(); }

    ScratchHome::ScratchHome()
        : previousHome (getEnv ("HOME")), previousTemp (getEnv ("TMPDIR"))
    {
        // The previous values were read in the initialiser list, before pointHomeAt overwrites
        // them.
        root = makeUniqueFolder (scratchRoot().getChildFile ("scoped"), "home-");
        pointHomeAt (root);
    }

    ScratchHome::~ScratchHome()
    {
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        ::setenv ("TMPDIR", previousTemp.toRawUTF8(), 1);
        // The folder is removed only after HOME and TMPDIR name the old folders again.
        root.deleteRecursively (false);
    }

    juce::File ScratchHome::presetsFolder() const
    {
        // Looked up on each call, so the answer depends on the environment at that moment.
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Swingloom")
            .getChildFile ("Presets");
    }

    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return condition();
            // Short slices keep the delay after the condition turns true small.
            pumpMessages (5);
        }
        return true;
    }

    namespace
    {
        int capturesUnderWay = 0; // the test's own thread only
    }

    bool StdoutCapture::isCapturing() noexcept
    {
        return capturesUnderWay > 0;
    }

    StdoutCapture::StdoutCapture()
    {
        ++capturesUnderWay;
        flushTrace(); // what was traced before goes where it was meant to go
        file = juce::File::createTempFile ("stdout");
        // A duplicate of the real stdout, for finish to put back.
        savedFd = ::dup (STDOUT_FILENO);
        auto* target = std::fopen (file.getFullPathName().toRawUTF8(), "w");
        ::dup2 (::fileno (target), STDOUT_FILENO);
        // Closing the stream leaves fd 1 open on the file that dup2 gave it.
        std::fclose (target);
    }

    StdoutCapture::~StdoutCapture()
    {
        finish();
        file.deleteFile();
    }

    juce::String StdoutCapture::finish()
    {
        // Runs once: the destructor calls finish again and gets the cached text.
        if (! finished)
        {
            flushTrace(); // the audio thread's queued lines too
            ::dup2 (savedFd, STDOUT_FILENO);
            ::close (savedFd);
            finished = true;
            --capturesUnderWay;
            text = file.loadFileAsString();
        }
        return text;
    }

    juce::String traceOf (const std::function<void()>& operation)
    {
        StdoutCapture capture;
        // If the operation throws, the capture's destructor still restores stdout.
        operation();
        return capture.finish();
    }

    int countOccurrences (const juce::String& text, const juce::String& needle)
    {
        int count = 0;
        // The search resumes after each match, so "aaaa" holds "aa" twice.
        for (int at = text.indexOf (needle); at >= 0; at = text.indexOf (at + needle.length(), needle))
            ++count;
        return count;
    }
}
