/* A peer of the monitor, as desktop settings daemons watch fonts: a GFileMonitor on every
 * configuration file and font directory that fontconfig lists; after a change, a quiet window of
 * one second, then FcConfigUptoDate and FcInitReinitialize, a line printed, and the monitors set
 * up again for what the new configuration lists.
 *
 *     gio_watcher
 *
 * It prints "ready" once its monitors are in place, "changed N" after each reload, N the number of
 * fonts that the configuration then holds, and stops on SIGTERM. */
#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <stdio.h>

#define QUIET_WINDOW_MS 1000

static GPtrArray* monitors;
static guint quiet_source;

static void changed(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event,
                    gpointer data);

static void watch(const FcChar8* path, gboolean directory) {
  GFile* file = g_file_new_for_path((const char*)path);
  GFileMonitor* monitor = directory
                              ? g_file_monitor_directory(file, G_FILE_MONITOR_NONE, NULL, NULL)
                              : g_file_monitor_file(file, G_FILE_MONITOR_NONE, NULL, NULL);
  g_object_unref(file);
  if (monitor == NULL) return;
  g_signal_connect(monitor, "changed", G_CALLBACK(changed), NULL);
  g_ptr_array_add(monitors, monitor);
}

static void watch_list(FcStrList* list, gboolean directories) {
  if (list == NULL) return;
  for (const FcChar8* path; (path = FcStrListNext(list)) != NULL;) watch(path, directories);
  FcStrListDone(list);
}

static void watch_configuration(void) {
  if (monitors != NULL) g_ptr_array_free(monitors, TRUE);
  monitors = g_ptr_array_new_with_free_func(g_object_unref);
  watch_list(FcConfigGetConfigFiles(NULL), FALSE);
  watch_list(FcConfigGetConfigDirs(NULL), TRUE);
  watch_list(FcConfigGetFontDirs(NULL), TRUE);
}

static gboolean quiet_window_passed(gpointer data) {
  (void)data;
  quiet_source = 0;
  if (!FcConfigUptoDate(NULL) && FcInitReinitialize()) {
    const FcFontSet* fonts = FcConfigGetFonts(NULL, FcSetSystem);
    printf("changed %d\n", fonts != NULL ? fonts->nfont : 0);
    watch_configuration();
  }
  return G_SOURCE_REMOVE;
}

static void changed(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event,
                    gpointer data) {
  (void)monitor, (void)file, (void)other, (void)event, (void)data;
  if (quiet_source != 0) g_source_remove(quiet_source);
  quiet_source = g_timeout_add(QUIET_WINDOW_MS, quiet_window_passed, NULL);
}

int main(void) {
  if (!FcInit()) return 1;
  setvbuf(stdout, NULL, _IOLBF, 0);
  watch_configuration();
  printf("ready\n");
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
