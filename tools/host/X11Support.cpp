// Xlib is loaded at run time, as JUCE does, so the host needs no X11 link.
#include "X11Support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace
{
    // The handle is opened once and kept in a static, a null one included, so a missing libX11 is
    // not retried on later calls.
    void* libX11()
    {
        static void* handle = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        return handle;
    }

    // Looks a symbol up as function type Fn; gives null when the library or the symbol is missing,
    // so every caller checks each pointer before calling it.
    template <typename Fn>
    Fn x11 (const char* name)
    {
        return libX11() != nullptr ? reinterpret_cast<Fn> (::dlsym (libX11(), name)) : nullptr;
    }

    // Returning 0 lets Xlib go on after an error instead of ending the process.
    int lenientXErrorHandler (Display*, XErrorEvent*) { return 0; }
}

void prepareXlib()
{
    // Without these, the first harmless X error ends the process.
    if (auto initThreads = x11<Status (*)()> ("XInitThreads"))
        initThreads();
    if (auto setHandler = x11<XErrorHandler (*) (XErrorHandler)> ("XSetErrorHandler"))
        setHandler (lenientXErrorHandler);
}

bool readScreenArea (int x, int y, int width, int height, std::vector<std::uint32_t>& pixels)
{
    auto openDisplay = x11<Display* (*) (const char*)> ("XOpenDisplay");
    auto closeDisplay = x11<int (*) (Display*)> ("XCloseDisplay");
    auto rootWindow = x11<Window (*) (Display*)> ("XDefaultRootWindow");
    auto getImage = x11<XImage* (*) (Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int)> ("XGetImage");
    auto sync = x11<int (*) (Display*, Bool)> ("XSync");
    if (openDisplay == nullptr || closeDisplay == nullptr || rootWindow == nullptr || getImage == nullptr || sync == nullptr)
        return false;

    Display* display = openDisplay (nullptr);
    if (display == nullptr)
        return false;

    sync (display, False);
    // The area is read from the root window in screen coordinates, so it holds whatever is on top
    // there.
    XImage* shot = getImage (display, rootWindow (display), x, y, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap);
    if (shot == nullptr)
    {
        closeDisplay (display);
        return false;
    }

    // Row-major: with width 200, column 5 of row 2 lands at 405; the mask keeps the low 24 bits of
    // each pixel.
    pixels.resize ((size_t) width * (size_t) height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels[(size_t) row * (size_t) width + (size_t) col] = (std::uint32_t) (shot->f.get_pixel (shot, col, row) & 0xFFFFFF);

    // A fresh display connection is opened on each call and closed on every return path after it
    // opens.
    shot->f.destroy_image (shot);
    closeDisplay (display);
    return true;
}
