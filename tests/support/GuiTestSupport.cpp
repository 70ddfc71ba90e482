/*
 * Drives components without a window. makeMouseEvent builds events from MouseOptions and hands
 * them straight to a component's handler methods, while MouseGesture carries the down position,
 * drag flag and modifiers from press to release. Keys go to keyPressed directly, or up the parent
 * chain in deliverKey. Renders are software snapshots, kept in a folder when an environment
 * variable names one. Failing pixel checks save their image under a name built from the running
 * gtest test and a hash of its pixels.
 */
#include "support/GuiTestSupport.h"

#include "support/TestEnvironment.h"

#include <algorithm>
#include <cstdlib>

namespace swingloom::test
{
    namespace
    {
        juce::String currentTestName()
        {
            // current_test_info is null outside a running test, so the fallback name is used.
            if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
                return juce::String (info->test_suite_name()) + "." + info->name();
            return "outside-a-test";
        }

        /** A file-name-safe version of the test's name. */
        juce::String fileStem()
        {
            // Parameterised gtest names contain '/', which would otherwise act as a path separator
            // in the file name.
            return juce::File::createLegalFileName (currentTestName().replaceCharacter ('/', '_'));
        }

        juce::String contentHash (const juce::Image& image)
        {
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
            // Hashes every pixel byte row by row, multiplying after each xor. Reading only width ×
            // pixelStride bytes per row keeps any line padding out of the hash.
            juce::uint64 hash = 14695981039346656037ull;
            for (int y = 0; y < data.height; ++y)
            {
                const auto* row = data.getLinePointer (y);
                for (int i = 0; i < data.width * data.pixelStride; ++i)
                    hash = (hash ^ row[i]) * 1099511628211ull;
            }
            // Only the first 8 of the 16 padded hex digits are kept, so identical renders of one
            // test map to the same file name.
            return juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16).substring (0, 8);
        }

        /** Channel distance of two colours, the largest of the four. */
        int channelDistance (juce::Colour a, juce::Colour b)
        {
            // Because the largest channel difference is used, a tolerance of 3 fails when any
            // single channel, alpha included, is off by 4.
            return std::max ({ std::abs ((int) a.getAlpha() - (int) b.getAlpha()),
                               std::abs ((int) a.getRed() - (int) b.getRed()),
                               std::abs ((int) a.getGreen() - (int) b.getGreen()),
                               std::abs ((int) a.getBlue() - (int) b.getBlue()) });
        }

        /** SWINGLOOM_SAVE_RENDERS=<folder> keeps every render, to look at what a widget draws. */
        void keepRenderIfAsked (const juce::Image& image)
        {
            const char* folder = std::getenv ("SWINGLOOM_SAVE_RENDERS");
            // An unset or empty variable turns keeping off.
            if (folder == nullptr || *folder == 0)
                return;
            // One counter for the whole process, so kept renders get distinct suffixes even within
            // a test, and the numbers keep rising across tests.
            static int counter = 0;
            savePng (image, juce::File (folder).getChildFile (fileStem() + "-" + juce::String (++counter) + ".png"));
        }
    }

    //==============================================================================
    juce::ModifierKeys modifiersFor (const MouseOptions& options)
    {
        int flags = 0;
        // Sets at most one button flag; none leaves the event buttonless, as move, enter and exit
        // events need.
        switch (options.button)
        {
            case MouseOptions::Button::left:   flags |= juce::ModifierKeys::leftButtonModifier; break;
            case MouseOptions::Button::right:  flags |= juce::ModifierKeys::rightButtonModifier; break;
            case MouseOptions::Button::middle: flags |= juce::ModifierKeys::middleButtonModifier; break;
            case MouseOptions::Button::none:   break;
        }
        if (options.ctrl)
            flags |= juce::ModifierKeys::ctrlModifier;
        if (options.shift)
            flags |= juce::ModifierKeys::shiftModifier;
        if (options.alt)
            flags |= juce::ModifierKeys::altModifier;
        return juce::ModifierKeys (flags);
    }

    juce::MouseEvent makeMouseEvent (juce::Component& target, juce::Point<float> position, const MouseOptions& options)
    {
        // The event time and the mouse-down time are both this same instant.
        const auto now = juce::Time::getCurrentTime();
        // The target is both the event component and the originator, so the position stays in its
        // coordinates; the down position defaults to the event's own.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiersFor (options),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &target, &target, now,
                                 options.mouseDownPosition.value_or (position), now, options.clickCount,
                                 options.wasDragged);
    }

    void sendMouseDown (juce::Component& target, juce::Point<float> position, const MouseOptions& options)
    {
        // Only the component's own override runs; there is no hit test and no dispatch through a
        // peer.
        target.mouseDown (makeMouseEvent (target, position, options));
    }

    void sendMouseDrag (juce::Component& target, juce::Point<float> position, const MouseOptions& options)
    {
        target.mouseDrag (makeMouseEvent (target, position, options));
    }

    void sendMouseUp (juce::Component& target, juce::Point<float> position, const MouseOptions& options)
    {
        target.mouseUp (makeMouseEvent (target, position, options));
    }

    void sendMouseMove (juce::Component& target, juce::Point<float> position)
    {
        // Move, enter and exit use noButton, so no button modifier is set.
        target.mouseMove (makeMouseEvent (target, position, MouseOptions::noButton()));
    }

    void sendMouseEnter (juce::Component& target, juce::Point<float> position)
    {
        target.mouseEnter (makeMouseEvent (target, position, MouseOptions::noButton()));
    }

    void sendMouseExit (juce::Component& target, juce::Point<float> position)
    {
        target.mouseExit (makeMouseEvent (target, position, MouseOptions::noButton()));
    }

    //==============================================================================
    MouseGesture::MouseGesture (juce::Component& t, juce::Point<float> downPosition, MouseOptions o)
        : target (t), options (std::move (o)), last (downPosition)
    {
        // Every later drag and the release report the press point as the down position; wasDragged
        // is reset even if the caller set it.
        options.mouseDownPosition = downPosition;
        options.wasDragged = false;
        send (&juce::Component::mouseDown, downPosition);
    }

    MouseGesture& MouseGesture::dragTo (juce::Point<float> position)
    {
        // Once any drag is sent, wasDragged stays true for the release as well.
        options.wasDragged = true;
        send (&juce::Component::mouseDrag, position);
        return *this;
    }

    MouseGesture& MouseGesture::dragTo (juce::Point<float> position, const MouseOptions& modifiersNow)
    {
        // Only ctrl, shift and alt are taken over; the button, click count and down position stay
        // as they were at the press.
        options.ctrl = modifiersNow.ctrl;
        options.shift = modifiersNow.shift;
        options.alt = modifiersNow.alt;
        return dragTo (position);
    }

    MouseGesture& MouseGesture::dragInSteps (juce::Point<float> position, int steps)
    {
        // Captured before the loop because each dragTo moves last. From (0, 0) to (10, 0) in 4
        // steps sends x = 2.5, 5, 7.5 and 10; zero steps sends nothing.
        const auto from = last;
        for (int i = 1; i <= steps; ++i)
            dragTo (from + (position - from) * ((float) i / (float) steps));
        return *this;
    }

    void MouseGesture::release()
    {
        // A second call sends nothing, so the target sees at most one mouseUp per gesture.
        if (released)
            return;
        released = true;
        send (&juce::Component::mouseUp, last);
    }

    void MouseGesture::send (void (juce::Component::*handler) (const juce::MouseEvent&), juce::Point<float> position)
    {
        // Updated before sending, so release() goes up at the latest position.
        last = position;
        (target.*handler) (makeMouseEvent (target, position, options));
    }

    void click (juce::Component& target, juce::Point<float> position, const MouseOptions& options)
    {
        // A temporary gesture presses and releases at one point, with wasDragged false.
        MouseGesture (target, position, options).release();
    }

    void doubleClick (juce::Component& target, juce::Point<float> position, const MouseOptions& options)
    {
        // The first click is forced to count 1 and the second to count 2, whatever count the
        // caller passed.
        auto first = options;
        first.clickCount = 1;
        click (target, position, first);

        auto second = options;
        second.clickCount = 2;
        click (target, position, second);
        // Overrides any down position the caller gave, so the double-click event reports the click
        // point.
        second.mouseDownPosition = position;
        target.mouseDoubleClick (makeMouseEvent (target, position, second));
    }

    //==============================================================================
    juce::KeyPress textKey (juce::juce_wchar character, juce::ModifierKeys modifiers)
    {
        // The key code is the character itself, and the text character is set so handlers reading
        // getTextCharacter see it.
        return juce::KeyPress ((int) character, modifiers, character);
    }

    bool pressKey (juce::Component& component, const juce::KeyPress& key)
    {
        return component.keyPressed (key);
    }

    bool deliverKey (juce::Component& focused, const juce::KeyPress& key)
    {
        for (auto* target = &focused; target != nullptr; target = target->getParentComponent())
        {
            // A handler may delete its component. After that the parent can no longer be read, so
            // the walk stops and reports the key as unused.
            const juce::WeakReference<juce::Component> stillThere (target);
            if (target->keyPressed (key))
                return true;
            if (stillThere == nullptr)
                return false;
        }
        return false;
    }

    //==============================================================================
    juce::Image render (juce::Component& component, int width, int height)
    {
        // Keeps the component's position and changes only its size.
        component.setBounds (component.getX(), component.getY(), width, height);
        return render (component);
    }

    juce::Image render (juce::Component& component)
    {
        // Clips to the component's bounds and renders at scale 1.
        auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        keepRenderIfAsked (image);
        return image;
    }

    juce::Image renderOn (juce::Component& component, juce::Colour backdrop, int width, int height)
    {
        struct Backdrop final : public juce::Component
        {
            // Opaque, so every snapshot starts from the backdrop colour.
            explicit Backdrop (juce::Colour c) : colour (c) { setOpaque (true); }
            void paint (juce::Graphics& g) override { g.fillAll (colour); }
            juce::Colour colour;
        };

        // Recorded first because addAndMakeVisible takes the component out of its parent and makes
        // it visible.
        auto* const previousParent = component.getParentComponent();
        const int previousIndex = previousParent != nullptr ? previousParent->getIndexOfChildComponent (&component) : -1;
        const auto previousBounds = component.getBounds();
        const bool wasVisible = component.isVisible();

        Backdrop backdropComponent (backdrop);
        backdropComponent.setBounds (0, 0, width, height);
        backdropComponent.addAndMakeVisible (component);
        component.setBounds (0, 0, width, height);
        auto image = backdropComponent.createComponentSnapshot (backdropComponent.getLocalBounds(), true, 1.0f);
        keepRenderIfAsked (image);

        // The backdrop is a local, so the component must leave it before it is destroyed at
        // return.
        backdropComponent.removeChildComponent (&component);
        if (previousParent != nullptr)
            previousParent->addChildComponent (component, previousIndex);
        // Restores the position but keeps the rendered size.
        component.setBounds (previousBounds.withSize (width, height));
        component.setVisible (wasVisible);
        return image;
    }

    ::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
    {
        // A probe outside the image fails with a message instead of reading out of range.
        if (! image.getBounds().contains (x, y))
            return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the "
                                                 << image.getWidth() << " x " << image.getHeight() << " render";

        const auto actual = image.getPixelAt (x, y);
        if (channelDistance (actual, expected) <= tolerance)
            return ::testing::AssertionSuccess();

        // The render is saved only on failure, so passing probes write nothing.
        const auto saved = saveFailedRender (image);
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (true) << ", expected "
               << expected.toDisplayString (true) << " within " << tolerance << "; render saved as "
               << saved.getFullPathName();
    }

    int countDifferingPixels (const juce::Image& a, const juce::Image& b, int tolerance, juce::Rectangle<int> area)
    {
        // Compares only where the images overlap, clipped further to the area when it is given.
        auto region = a.getBounds().getIntersection (b.getBounds());
        if (! area.isEmpty())
            region = region.getIntersection (area);

        int differing = 0;
        for (int y = region.getY(); y < region.getBottom(); ++y)
            for (int x = region.getX(); x < region.getRight(); ++x)
                if (channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > tolerance)
                    ++differing;
        // Adds the difference in pixel counts, so 10 × 10 against 10 × 12 counts at least 20 even
        // when the overlap matches.
        return differing + std::abs (a.getWidth() * a.getHeight() - b.getWidth() * b.getHeight());
    }

    ::testing::AssertionResult rendersDiffer (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area,
                                              int tolerance)
    {
        // Success here means the renders differ.
        if (countDifferingPixels (a, b, tolerance, area) > 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the renders are alike; saved as "
                                             << saveFailedRender (a).getFullPathName() << " and "
                                             << saveFailedRender (b).getFullPathName();
    }

    juce::File failedRenderFolder()
    {
        return processScratchFolder().getParentDirectory().getChildFile ("swingloom-gui-failures");
    }

    juce::File saveFailedRender (const juce::Image& image)
    {
        // The same image saved again in the same test overwrites the same file.
        const auto file = failedRenderFolder().getChildFile (fileStem() + "-" + contentHash (image) + ".png");
        savePng (image, file);
        return file;
    }

    bool savePng (const juce::Image& image, const juce::File& file)
    {
        // The directory is created for the first save. The old file is deleted because
        // FileOutputStream appends to an existing file.
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        // False when the stream did not open or PNG encoding failed.
        return stream.openedOk() && png.writeImageToStream (image, stream);
    }
}
