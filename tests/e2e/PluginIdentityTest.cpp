/*
 * Runs the plug-in host once for the whole suite, asking it to describe the bundle and check its
 * audio, then compares that run's report against the product's identity. SetUpTestSuite stores the
 * run in a static pointer that every test reads and TearDownTestSuite frees, so the tests only
 * inspect one shared result rather than each starting the host.
 */
#include "e2e/HostRunner.h"

#include <gtest/gtest.h>

using swingloom::test::HostRun;
using swingloom::test::runHost;

class PluginIdentity : public ::testing::Test
{
protected:
    // One host process serves every test; a failure to load shows up in each test's assertions
    // rather than here.
    static void SetUpTestSuite() { run = new HostRun (runHost ({ "--describe", "--audio-check" })); }
    // Nulling the pointer after deletion keeps a later suite run from reaching the freed result.
    static void TearDownTestSuite() { delete run; run = nullptr; }
    static HostRun* run;
};

HostRun* PluginIdentity::run = nullptr;

TEST_F (PluginIdentity, HostLoadsTheBundle)
{
    EXPECT_EQ (run->exitCode, 0) << run->output;
    EXPECT_TRUE (run->has ("DONE ok")) << run->output;
}

TEST_F (PluginIdentity, DescriptionMatchesTheProduct)
{
    const std::vector<std::pair<const char*, const char*>> expected {
        { "NAME", "Swingloom" },
        { "MANUFACTURER", "Orvendel Technologies LLC" },
        { "VERSION", "1.0.0" },
        { "FORMAT", "VST3" },
        { "INPUTS", "2" },
        { "OUTPUTS", "2" },
        { "INPUT_BUS", "Input" },
        { "OUTPUT_BUS", "Output" },
        { "ACCEPTS_MIDI", "yes" },
        { "PRODUCES_MIDI", "yes" },
        // The only parameter a host sees is the VST3 client's own bypass.
        { "PARAMETERS", "1" },
        { "HAS_EDITOR", "yes" },
    };
    // Streaming the key names which pair failed when several values differ.
    for (const auto& [key, value] : expected)
        EXPECT_EQ (run->value (key), juce::String (value)) << key;

    // Only containment is required, so the category may carry more than "Instrument".
    EXPECT_TRUE (run->value ("CATEGORY").contains ("Instrument")) << run->value ("CATEGORY");
}

TEST_F (PluginIdentity, FactoryOffersComponentAndControllerWithTheProductIds)
{
    EXPECT_EQ (run->value ("EXPORT"), "GetPluginFactory yes");
    EXPECT_TRUE (run->value ("FACTORY").startsWith ("vendor=Orvendel Technologies LLC|")) << run->value ("FACTORY");
    EXPECT_TRUE (run->value ("FACTORY").endsWith ("|flags=16")) << run->value ("FACTORY");

    // Class IDs: JUCE's VST3 words followed by 'Manu' and 'Mg3s' as big-endian words.
    const auto component = run->value ("CLASS 0");
    const auto controller = run->value ("CLASS 1");
    EXPECT_TRUE (component.startsWith ("cid=ABCDEF01-9182FAEB-4D616E75-4D673373|")) << component;
    EXPECT_TRUE (controller.startsWith ("cid=ABCDEF01-1234ABCD-4D616E75-4D673373|")) << controller;

    // The component and controller classes must agree on every shared field; only their category
    // differs.
    for (const auto& cls : { component, controller })
    {
        EXPECT_TRUE (cls.contains ("|cardinality=0x7FFFFFFF|")) << cls;
        EXPECT_TRUE (cls.contains ("|name=Swingloom|")) << cls;
        EXPECT_TRUE (cls.contains ("|flags=2|")) << cls;
        EXPECT_TRUE (cls.contains ("|subcategories=Instrument|Synth|")) << cls;
        EXPECT_TRUE (cls.contains ("|vendor=Orvendel Technologies LLC|")) << cls;
        EXPECT_TRUE (cls.contains ("|version=1.0.0|")) << cls;
    }
    EXPECT_TRUE (component.contains ("|category=Audio Module Class|")) << component;
    EXPECT_TRUE (controller.contains ("|category=Component Controller Class|")) << controller;
}

TEST_F (PluginIdentity, StereoAudioPassesThroughUnchanged)
{
    // Nine decimal places of zero means the two-channel output matched the input to the printed
    // precision.
    EXPECT_EQ (run->value ("AUDIO"), "channels=2 maxdiff=0.000000000") << run->output;
}
