#pragma once

#include <cstdint>
#include <vector>

/** Prepares Xlib for a console program that opens windows: JUCE does this only
    inside a JUCEApplication. Call before any window exists. */
void prepareXlib();

/** Reads an area of the X screen back as 0xRRGGBB pixels, row by row.
    Returns false when there is no display or the area cannot be read. */
bool readScreenArea (int x, int y, int width, int height, std::vector<std::uint32_t>& pixels);
