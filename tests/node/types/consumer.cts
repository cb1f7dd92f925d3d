// An application in CommonJS using the package as its documentation shows. Each line marked as
// an expected error must be refused, or the declarations let through what the package rejects.
import fontpulse = require("fontpulse");
import type { FontEvent, FontpulseError, WatchFontsOptions } from "fontpulse";

const controller = new AbortController();
const options: WatchFontsOptions = {
  binary: "/usr/bin/fontpulse",
  env: { PATH: "/usr/bin", HOME: undefined },
  signal: controller.signal,
  restartDelay: 500,
  maxRestartDelay: 10_000,
};
const watcher: fontpulse.FontWatcher = fontpulse.watchFonts(options);
const bare = fontpulse.watchFonts();

watcher.on("ready", () => undefined).on("close", () => undefined);
watcher.on("change", ({ changedAt }) => changedAt.getTime());
watcher.once("error", (error: FontpulseError) => {
  if (error.code === "ERR_FONTPULSE_BAD_LINE") console.log(error.line?.length);
  if (error.code === "ERR_FONTPULSE_NOT_FOUND") console.log(error.tried?.join());
  if (error.code === "ERR_FONTPULSE_EXITED") console.log(error.restartDelay, error.signal);
  if (error.code === "ERR_FONTPULSE_START") console.log(error.exitCode, error.stderr?.trim());
});
const unreferenced: fontpulse.FontWatcher = watcher.unref().ref().unref();
const disposed: Promise<void> = bare[Symbol.asyncDispose]();
const disposedNow: void = watcher[Symbol.dispose]();
const pid: number | undefined = watcher.pid;
const binary: string | undefined = watcher.binary;
const ready: Promise<void> = watcher.ready;
const closed: Promise<void> = bare.close();

async function consume(): Promise<void> {
  for await (const event of watcher) {
    const seen: FontEvent = event;
    if (event.type === "change") event.changedAt.toISOString();
    if (event.type === "error") console.log(event.error.code);
    console.log(seen, pid, binary, ready, closed, unreferenced, disposed, disposedNow);
  }
}
void consume();

// @ts-expect-error: no such event
watcher.on("fonts-changed", () => undefined);
// @ts-expect-error: a change carries a Date, not a string
watcher.on("change", (change: { changedAt: string }) => change);
// @ts-expect-error: the binary is a path
fontpulse.watchFonts({ binary: 42 });
// @ts-expect-error: no such option
fontpulse.watchFonts({ arguments: ["--verbose"] });
// @ts-expect-error: the signal is an AbortSignal
fontpulse.watchFonts({ signal: true });
// @ts-expect-error: unref takes no argument
watcher.unref(false);
// @ts-expect-error: the standard error is text
const stderrBytes: Uint8Array | undefined = ({} as FontpulseError).stderr;
// @ts-expect-error: ready carries no value
watcher.ready.then((value: string) => value);
