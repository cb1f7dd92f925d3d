// Declarations of the fontpulse package. They need nothing beyond the global AbortSignal that
// Node.js's own declarations (or the DOM's) provide, so that they compile in any project.

declare global {
  // The symbols that `using` and `await using` call, as TypeScript 5.2's library and Node.js's
  // own declarations declare them, for projects whose library predates them.
  interface SymbolConstructor {
    readonly dispose: unique symbol;
    readonly asyncDispose: unique symbol;
  }
}

export interface WatchFontsOptions {
  /** The monitor binary to run; a bare name is looked up on PATH. Without it: FONTPULSE_BINARY,
   * then the package for this platform (@fontpulse/linux-x64, @fontpulse/win32-x64), then
   * `fontpulse` on PATH. */
  binary?: string;
  /** The environment the monitor runs in, and where FONTPULSE_BINARY and PATH are looked up.
   * Default: process.env. */
  env?: Record<string, string | undefined>;
  /** Closes the watcher when aborted. */
  signal?: AbortSignal;
  /** Milliseconds before a monitor that ended is started again, the first time. Default 1000. */
  restartDelay?: number;
  /** The ceiling of that delay, which doubles at each restart; a monitor that was ready and ran
   * for at least restartDelay resets it. Default 30000. */
  maxRestartDelay?: number;
}

export interface FontChange {
  /** When the monitor detected the change, to the whole second. */
  changedAt: Date;
}

export type FontpulseErrorCode =
  | "ERR_FONTPULSE_NOT_FOUND"
  | "ERR_FONTPULSE_BAD_LINE"
  | "ERR_FONTPULSE_EXITED"
  | "ERR_FONTPULSE_START"
  | "ERR_FONTPULSE_CLOSED";

export interface FontpulseError extends Error {
  code: FontpulseErrorCode | "ABORT_ERR";
  /** ERR_FONTPULSE_NOT_FOUND: every place where the binary was looked for. */
  tried?: string[];
  /** ERR_FONTPULSE_BAD_LINE: the line as the monitor wrote it, without its line feed. */
  line?: string;
  /** ERR_FONTPULSE_EXITED, ERR_FONTPULSE_START: how the monitor ended; both null when it could
   * not be spawned at all (then `cause` is the error of the spawn). */
  exitCode?: number | null;
  signal?: string | null;
  /** ERR_FONTPULSE_EXITED, ERR_FONTPULSE_START: what the monitor's process wrote to standard
   * error, which is the system's (the monitor never writes there), e.g. the dynamic loader's. */
  stderr?: string;
  /** ERR_FONTPULSE_EXITED, and ERR_FONTPULSE_START after a monitor was once ready: milliseconds
   * until the next start. */
  restartDelay?: number;
}

export interface FontWatcherEvents {
  /** A monitor is watching: read the font list now. Emitted again after every restart. */
  ready: [];
  /** The installed fonts changed: read the font list again. */
  change: [change: FontChange];
  /** Something went wrong; the watcher carries on unless it is also closed. */
  error: [error: FontpulseError];
  /** The watcher stopped for good and no monitor runs any more. */
  close: [];
}

export type FontEvent =
  | { type: "ready" }
  | { type: "change"; changedAt: Date }
  | { type: "error"; error: FontpulseError };

type Listener<K extends keyof FontWatcherEvents> = (...args: FontWatcherEvents[K]) => void;

/** A running monitor, started again whenever it ends until close(). It is a Node.js
 * EventEmitter, typed here by its events, and an async iterable of the same events, which ends
 * at 'close'; leaving a for await loop early closes the watcher. */
export declare class FontWatcher implements AsyncIterable<FontEvent> {
  constructor(options?: WatchFontsOptions);
  /** Resolves at the first 'ready'; rejects if the watcher closes before one, with
   * ERR_FONTPULSE_START at once if the first monitor ends before it is ready. */
  readonly ready: Promise<void>;
  /** The absolute path of the binary being run; undefined if none was found. */
  readonly binary: string | undefined;
  /** The process id of the monitor running now, if one is. */
  readonly pid: number | undefined;
  /** Ends the monitor; resolves once it has exited and 'close' was emitted. */
  close(): Promise<void>;
  /** Lets Node.js exit while the watcher is its only work, as a timer's unref() does. */
  unref(): this;
  /** Undoes unref(): the watcher keeps Node.js running again, as it does at first. */
  ref(): this;
  /** close(), for `await using`; present where Node.js has Symbol.asyncDispose. */
  [Symbol.asyncDispose](): Promise<void>;
  /** Begins close() without waiting for it, for `using`; present where Node.js has
   * Symbol.dispose. */
  [Symbol.dispose](): void;
  [Symbol.asyncIterator](): AsyncIterableIterator<FontEvent>;

  on<K extends keyof FontWatcherEvents>(event: K, listener: Listener<K>): this;
  once<K extends keyof FontWatcherEvents>(event: K, listener: Listener<K>): this;
  off<K extends keyof FontWatcherEvents>(event: K, listener: Listener<K>): this;
  addListener<K extends keyof FontWatcherEvents>(event: K, listener: Listener<K>): this;
  removeListener<K extends keyof FontWatcherEvents>(event: K, listener: Listener<K>): this;
  prependListener<K extends keyof FontWatcherEvents>(event: K, listener: Listener<K>): this;
  prependOnceListener<K extends keyof FontWatcherEvents>(event: K, listener: Listener<K>): this;
  removeAllListeners(event?: keyof FontWatcherEvents): this;
  emit<K extends keyof FontWatcherEvents>(event: K, ...args: FontWatcherEvents[K]): boolean;
  listenerCount(event: keyof FontWatcherEvents): number;
  listeners<K extends keyof FontWatcherEvents>(event: K): Listener<K>[];
  rawListeners<K extends keyof FontWatcherEvents>(event: K): Listener<K>[];
  eventNames(): (keyof FontWatcherEvents)[];
  setMaxListeners(n: number): this;
  getMaxListeners(): number;
}

/** Starts the monitor and returns its watcher. Throws TypeError for options of the wrong type;
 * every other failure comes as 'error'. */
export declare function watchFonts(options?: WatchFontsOptions): FontWatcher;
