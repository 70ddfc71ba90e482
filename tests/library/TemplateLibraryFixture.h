#pragma once

#include "library/TemplateLibrary.h"
#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace swingloom::test
{
    /** A library built on a preset store that holds no preset: the install
        marker is in place, so nothing is installed and the library starts
        empty. Lives in a scratch home of its own. */
    class EmptyTemplateLibrary
    {
    public:
        EmptyTemplateLibrary()
        {
            const auto factory = home.presetsFolder().getChildFile ("Factory");
            EXPECT_TRUE (factory.createDirectory());
            EXPECT_TRUE (factory.getChildFile (".installed_v5_midi_only").create());
            library = std::make_unique<TemplateLibrary>();
        }

        TemplateLibrary& operator*() { return *library; }
        TemplateLibrary* operator->() { return library.get(); }

    private:
        ScratchHome home;
        std::unique_ptr<TemplateLibrary> library;
    };

    /** Records the library's notifications in the order they fire. */
    struct CallbackLog
    {
        explicit CallbackLog (TemplateLibrary& library)
        {
            library.onTemplateLoaded = [this] (const juce::String& name) { events.add ("loaded " + name); };
            library.onTemplateImported = [this] (const juce::String& name) { events.add ("imported " + name); };
            library.onLibraryChanged = [this] { events.add ("changed"); };
        }

        juce::StringArray events;
    };

    /** Which template object every name holds: a library whose snapshot is
        unchanged has neither gained, lost nor replaced a template. */
    inline std::map<juce::String, const GrooveTemplate*> snapshotOf (const TemplateLibrary& library)
    {
        std::map<juce::String, const GrooveTemplate*> entries;
        const juce::ScopedLock sl (library.getLock());
        for (const auto& name : library.getTemplateNames())
            entries[name] = library.findTemplate (name);
        return entries;
    }

    /** Steps per bar and bars, read under the template's lock. */
    inline std::pair<int, int> sizeOf (const GrooveTemplate& groove)
    {
        const juce::ScopedLock sl (groove.getLock());
        return { groove.numSteps, groove.numBars };
    }

    /** A folder for the files a test writes, inside the process's scratch folder. */
    inline juce::File scratchFile (const juce::String& name)
    {
        auto folder = processScratchFolder().getChildFile ("files");
        folder.createDirectory();
        return folder.getChildFile (name);
    }
}
