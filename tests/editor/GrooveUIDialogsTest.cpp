/*
 * Tests the Save Groove flow: the suggested default name, the dialog's fields, saving under a
 * trimmed and category-prefixed name, keeping the undo history, blank names, cancelling, a
 * rejected category, and closing the editor while the dialog is open. SaveDialogTest opens the
 * dialog as a click on Save does. It answers the dialog with exitModalState, as the dialog's
 * buttons would, and pumps messages so that the panel's asynchronous callback runs before the
 * checks. userPresetFiles shows what each answer wrote to disk.
 */
#include "editor/EditorFixture.h"
#include "library/PresetManager.h"

using namespace swingloom::test;

namespace
{
    /** Every ".groove" file below the user's presets folder. */
    juce::Array<juce::File> userPresetFiles()
    {
        // The search is recursive, so preset files in category subfolders of the user folder are
        // found too.
        return PresetManager::getPresetsRoot()
            .getChildFile (PresetManager::userFolderName)
            .findChildFiles (juce::File::findFiles, true, "*.groove");
    }
}

TEST (SaveDialog, TheSuggestedNameIsMyGrooveWithTheDateAndTime)
{
    // The stamp is the year, the month counted from 1, and the day, then an underscore, then the
    // hour, minute and second, all without separators.
    const juce::Time time (2025, 0, 31, 15, 45, 2); // months count from 0
    EXPECT_EQ (makeDefaultGrooveName (time), "My_Groove_20250131_154502");
}

class SaveDialogTest : public EditorTest
{
protected:
    /** Opens the dialog with the Save button, as a click does. */
    juce::AlertWindow& openDialog()
    {
        // The dialog stays reachable through getSaveDialog while it is open, and the panel reports
        // nullptr once it has been answered.
        panel().buttonClicked (panel().getSaveButton());
        auto* dialog = panel().getSaveDialog();
        EXPECT_NE (dialog, nullptr);
        return *dialog;
    }

    /** Types the name, picks the category and answers the dialog with the result. */
    void answer (const juce::String& name, const juce::String& category, int result)
    {
        auto& dialog = openDialog();
        dialog.getTextEditor ("grooveName")->setText (name);
        // dontSendNotification sets the category text without firing the combo box's change
        // listeners.
        dialog.getComboBoxComponent ("category")->setText (category, juce::dontSendNotification);
        // Result 1 stands for Save and 0 for Cancel. The answer reaches the panel asynchronously,
        // hence the pump that follows.
        dialog.exitModalState (result); // as the Save or Cancel button does
        pumpMessages (50);
    }
};

TEST_F (SaveDialogTest, TheDialogAsksForANameAndACategory)
{
    const auto before = juce::Time::getCurrentTime();
    auto& dialog = openDialog();

    EXPECT_EQ (dialog.getName(), "Save Groove");
    const auto suggested = dialog.getTextEditor ("grooveName")->getText();
    // Only the date part of the suggested name is compared, because the clock may move on between
    // reading the time and opening the dialog.
    EXPECT_TRUE (suggested.startsWith ("My_Groove_" + before.formatted ("%Y%m%d_"))) << suggested;
    // The category defaults to "Factory Presets", and "Custom" is the combo box's second item, at
    // index 1.
    EXPECT_EQ (dialog.getComboBoxComponent ("category")->getText(), "Factory Presets");
    EXPECT_EQ (dialog.getComboBoxComponent ("category")->getItemText (1), "Custom");
    EXPECT_TRUE (dialog.isCurrentlyModal (false));
}

TEST_F (SaveDialogTest, SavingKeepsTheGrooveAsTheCurrentOneUnderItsTrimmedName)
{
    ASSERT_TRUE (processor.loadTemplate ("Swing60"));
    processor.editStep (5, 0.3f, 0.0f);
    const auto edited = PublishedGroove (processor);

    // The padding spaces are trimmed, and the stored name takes the form "Category - Name".
    answer ("  Late Night  ", "Custom", 1);

    EXPECT_EQ (panel().getSaveDialog(), nullptr);
    EXPECT_EQ (processor.getCurrentTemplateName(), "Custom - Late Night");
    EXPECT_EQ (selector ("GrooveTemplateSelector").getText(), "Custom - Late Night");
    EXPECT_EQ (PublishedGroove (processor).velocities, edited.velocities);

    // The file lands in the user's presets, and a new instance finds it by
    // the name a project saved now would have stored.
    const auto files = userPresetFiles();
    // The saved file must sit under the scratch home. A fresh processor finds it only by the
    // prefixed name, not by the bare name that was typed.
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].isAChildOf (scratch.home()));
    ProcessorHarness next;
    EXPECT_NE (next.processor->getTemplateLibrary().findTemplate ("Custom - Late Night"), nullptr);
    EXPECT_EQ (next.processor->getTemplateLibrary().findTemplate ("Late Night"), nullptr);
}

TEST_F (SaveDialogTest, SavingKeepsTheUndoHistoryOfTheGrooveSaved)
{
    // A checkpoint: the groove, its knobs and every edit before the save stay undoable.
    ASSERT_TRUE (processor.loadTemplate ("Swing60"));
    // The velocity depth is set before the edits, so the loaded snapshot already includes it.
    processor.setVelocityDepth (0.8f);
    const auto loaded = PublishedGroove (processor);
    processor.editStep (5, 0.3f, 0.0f);
    const auto oneEdit = PublishedGroove (processor);
    processor.editStep (9, 0.6f, 0.1f);
    const auto twoEdits = PublishedGroove (processor);
    const float depth = processor.getVelocityDepth();

    answer ("Checkpoint", "Custom", 1);
    EXPECT_EQ (processor.getCurrentTemplateName(), "Custom - Checkpoint");
    EXPECT_EQ (PublishedGroove (processor).velocities, twoEdits.velocities);
    EXPECT_FLOAT_EQ (processor.getVelocityDepth(), depth);

    const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redoKey ('y', juce::ModifierKeys::commandModifier, 0);
    // The presses walk back through both edits and then forward again. This proves that saving
    // neither cleared the history nor added entries to it, and the name stays the saved one
    // throughout.
    const struct
    {
        const juce::KeyPress& key;
        const PublishedGroove& expected;
    } presses[] = { { undoKey, oneEdit }, { undoKey, loaded }, { redoKey, oneEdit }, { redoKey, twoEdits } };
    for (const auto& press : presses)
    {
        // keyPressed returning true means the panel consumed the key.
        EXPECT_TRUE (panel().keyPressed (press.key));
        pumpMessages (20);
        EXPECT_EQ (PublishedGroove (processor).velocities, press.expected.velocities);
        EXPECT_EQ (PublishedGroove (processor).timings, press.expected.timings);
    }
    EXPECT_EQ (processor.getCurrentTemplateName(), "Custom - Checkpoint");
}

TEST_F (SaveDialogTest, ABlankNameSavesUnderAFreshDefaultName)
{
    // A name made only of spaces counts as blank and gets a fresh default name under the chosen
    // category.
    answer ("   ", "Factory Presets", 1);
    EXPECT_TRUE (processor.getCurrentTemplateName().startsWith ("Factory Presets - My_Groove_"))
        << processor.getCurrentTemplateName();
}

TEST_F (SaveDialogTest, CancellingSavesNothing)
{
    const auto libraryBefore = processor.getAvailableTemplates();
    // Answering with 0 cancels, so nothing may reach the library or the disk.
    answer ("Kept", "Custom", 0);

    EXPECT_EQ (panel().getSaveDialog(), nullptr);
    EXPECT_EQ (processor.getAvailableTemplates(), libraryBefore);
    EXPECT_TRUE (userPresetFiles().isEmpty());
}

TEST_F (SaveDialogTest, ACategoryThatNamesNoFolderShowsTheReason)
{
    // The category ".." cannot name a folder, so saving must show a "Save Error" notice and write
    // no file.
    panel().saveGrooveToLibrary ("Dots", "..");

    auto* notice = panel().getNotice();
    ASSERT_NE (notice, nullptr);
    EXPECT_EQ (notice->getName(), "Save Error");
    EXPECT_TRUE (userPresetFiles().isEmpty());

    // Answering the notice with 1 closes it, and the panel then reports no notice.
    notice->exitModalState (1); // "OK"
    pumpMessages (50);
    EXPECT_EQ (panel().getNotice(), nullptr);
}

TEST_F (SaveDialogTest, ClosingTheWindowWithTheDialogOpenSavesNothing)
{
    const auto libraryBefore = processor.getAvailableTemplates();
    auto& dialog = openDialog();
    // The SafePointer turns null once the dialog component is deleted, which shows that closing
    // the editor disposed of it.
    juce::Component::SafePointer<juce::Component> watch (&dialog);

    closeEditor();
    pumpMessages (50); // the dialog's answer, due now, finds the panel gone
    EXPECT_EQ (watch.getComponent(), nullptr);
    // No modal component may outlive the closed editor.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (processor.getAvailableTemplates(), libraryBefore);
    EXPECT_TRUE (userPresetFiles().isEmpty());
}
