// The window's size in a real window: a host that resizes its own frame
// resizes the plug-in's window through its peer, past the constrainer that a
// drag of the plug-in's own corner goes through, to any size. Whatever the
// frame, and whatever scale the project was saved at, the whole panel shows
// and the scale button and the saved state name the scale drawn.
#include "editor/EditorFixture.h"
#include "support/DesktopTestSupport.h"

using namespace swingloom::test;

TEST_F (EditorTest, AProjectReopenedInAFrameBetweenTheScalesShowsTheWholePanel)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    struct Case
    {
        float savedScale;
        int width, height;
        float drawn;
        const char* buttonText;
    };
    const Case cases[] = {
        { 1.0f, 1100, 641, 0.75f, "75%" },
        { 0.5f, 1100, 641, 0.75f, "75%" },
        { 0.75f, 1199, 699, 0.75f, "75%" },
        { 1.0f, 800, 467, 0.5f, "50%" },
        { 0.75f, 899, 524, 0.5f, "50%" },
        { 0.5f, 1200, 700, 1.0f, "100%" },
        { 1.0f, 599, 349, 0.5f, "50%" }, // below the limits: the smallest panel
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.savedScale) + " then " + juce::String (c.width) + " x " + juce::String (c.height));
        closeEditor();
        juce::ValueTree saved ("TactwrightState");
        saved.setProperty ("pluginScale", (double) c.savedScale, nullptr);
        restore (processor, stateBlob (saved));
        openEditor();
        ASSERT_EQ (editor->getBounds().getWidth(), getEditorSizeForScale (c.savedScale).getWidth());

        DesktopWindow window (*editor, editor->getBounds().withPosition (50, 50));
        ASSERT_NE (window.getPeer(), nullptr);
        window.getPeer()->setBounds ({ 50, 50, c.width, c.height }, false); // the host's frame
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getWidth() == c.width; }, 2000));
        EXPECT_EQ (editor->getHeight(), c.height);

        EXPECT_EQ (panel().getBoundsInParent(), getEditorSizeForScale (c.drawn));
        if (c.width >= editorMinimumWidth && c.height >= editorMinimumHeight)
            EXPECT_TRUE (editor->getLocalBounds().contains (panel().getBoundsInParent()));
        EXPECT_EQ (panel().getScaleButton()->getButtonText(), c.buttonText);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        EXPECT_EQ ((float) (double) stateTree (state)["pluginScale"], c.drawn);
    }
}
