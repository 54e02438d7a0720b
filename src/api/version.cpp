// lyraEncVersion: the version of the header the library was built with, so
// that a host can compare the library it runs on with the one it compiled for.
#include "lyraenc.h"

#define LYRAENC_TEXT(x) #x
#define LYRAENC_VERSION_TEXT(major, minor, patch) LYRAENC_TEXT(major) "." LYRAENC_TEXT(minor) "." LYRAENC_TEXT(patch)

extern "C" const char* lyraEncVersion(void) {
    return LYRAENC_VERSION_TEXT(LYRAENC_VERSION_MAJOR, LYRAENC_VERSION_MINOR, LYRAENC_VERSION_PATCH);
}
