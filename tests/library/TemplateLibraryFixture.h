#pragma once

#include "library/TemplateLibrary.h"
#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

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

    /** Imports each case's file into the library, which already holds a
        groove of the file's name, through `refuse` (which checks the refusal
        itself), and checks that the library is unchanged and nobody was
        notified. A case has a `file` and a `make` that writes it. */
    template <typename Case>
    void expectEachRefusalLeavesTheLibraryAlone (TemplateLibrary& library, const std::vector<Case>& cases,
                                                 const std::function<void (const Case&)>& refuse)
    {
        CallbackLog callbacks (library); // the library keeps calling it: it outlives every case
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.file.getFullPathName());
            c.make (c.file);
            if (c.file != juce::File())
                library.saveTemplate (c.file.getFileNameWithoutExtension(), GrooveTemplate());

            const auto before = snapshotOf (library);
            callbacks.events.clear();
            refuse (c);
            EXPECT_EQ (snapshotOf (library), before);
            EXPECT_TRUE (callbacks.events.isEmpty());
        }
    }

    /** A folder for the files a test writes, inside the process's scratch folder. */
    inline juce::File scratchFile (const juce::String& name)
    {
        auto folder = processScratchFolder().getChildFile ("files");
        folder.createDirectory();
        return folder.getChildFile (name);
    }
}
