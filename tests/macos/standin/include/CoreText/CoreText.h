/* The part of CoreText that fontpulse's macOS backend calls, for the stand-in that the tests
 * build it against on Linux, as Apple's CoreText reference documents it. */
#ifndef FONTPULSE_STANDIN_CORETEXT_H
#define FONTPULSE_STANDIN_CORETEXT_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Posted on the distributed notification centre whenever the set of registered fonts changes. */
extern const CFStringRef kCTFontManagerRegisteredFontsChangedNotification;

/* A new array of the visible font family names (CFStrings), which the caller releases, or NULL
 * on error. */
CFArrayRef CTFontManagerCopyAvailableFontFamilyNames(void);

#ifdef __cplusplus
}
#endif

#endif
