#include "library/BinaryData.h"

#include <SwingloomResources.h>

#include <cstring>

namespace BinaryData
{
    static_assert (SwingloomResources::namedResourceListSize == namedResourceListSize,
                   "src/library/resources must hold exactly the reference MIDI files");

    const char* const* const namedResourceList = SwingloomResources::namedResourceList;

    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
    {
        // The generated lookup matches a name by its hash alone, so a name that
        // merely collides with a resource's hash would get that resource's bytes:
        // only the listed names are passed on.
        if (resourceNameUTF8 != nullptr)
            for (int i = 0; i < namedResourceListSize; ++i)
                if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)
                    return SwingloomResources::getNamedResource (resourceNameUTF8, dataSizeInBytes);

        dataSizeInBytes = 0;
        return nullptr;
    }
}
