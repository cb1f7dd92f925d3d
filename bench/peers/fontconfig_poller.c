/* A peer of the monitor: fontconfig asked every five seconds whether its configuration is still up
 * to date, as an application that polls would do it, printing a line whenever it reloaded.
 *
 *     fontconfig_poller uptodate        FcConfigUptoDate, then FcInitReinitialize when it is not
 *     fontconfig_poller bringuptodate   FcInitBringUptoDate, which itself decides when to look
 *
 * It prints "ready" once the first configuration is loaded, "changed N" after each reload, N the
 * number of fonts that the configuration then holds, and stops on SIGTERM. */
#include <fontconfig/fontconfig.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static const struct timespec poll_interval = {5, 0};

/* How many fonts the current configuration holds: what the reload took in. */
static int font_count(void) {
  const FcFontSet* fonts = FcConfigGetFonts(NULL, FcSetSystem);
  return fonts != NULL ? fonts->nfont : 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int bring = strcmp(argv[1], "bringuptodate") == 0;
  if (!bring && strcmp(argv[1], "uptodate") != 0) return 2;
  if (!FcInit()) return 1;
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");
  for (;;) {
    struct timespec left = poll_interval;
    while (nanosleep(&left, &left) != 0) {
    }
    if (bring) {
      FcConfig* before = FcConfigReference(NULL);
      FcInitBringUptoDate();
      FcConfig* after = FcConfigGetCurrent();
      if (after != before) printf("changed %d\n", font_count());
      FcConfigDestroy(before);
    } else if (!FcConfigUptoDate(NULL) && FcInitReinitialize()) {
      printf("changed %d\n", font_count());
    }
  }
}
