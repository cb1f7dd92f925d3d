// An application as an ES module: named imports and the default import resolve to the same
// declarations through the package's "exports".
import fontpulse, { watchFonts, FontWatcher, type FontChange } from "fontpulse";

const watcher = watchFonts({ restartDelay: 100 });
const same: FontWatcher = fontpulse.watchFonts();
watcher.on("change", (change: FontChange) => change.changedAt.getUTCFullYear());
await watcher.ready;
await Promise.all([watcher.close(), same.close()]);

// @ts-expect-error: close takes no argument
watcher.close(true);
