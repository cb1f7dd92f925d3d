"use strict";
// Runs fontpulse, the font change monitor, for a Node.js application: one call starts it, keeps it
// running and turns its lines into events. The monitor writes {"type":"ready"} once it watches
// and {"type":"fonts-changed","changedAt":"...Z"} at each change; it ends by itself when its
// reader goes away, so a monitor never outlives the process that reads it.
// Through the module, not a copy of its function, so that a test can stand in for spawn.
const childProcess = require("node:child_process");
const { EventEmitter } = require("node:events");
const fs = require("node:fs");
const path = require("node:path");

const DEFAULT_RESTART_DELAY = 1000;
const DEFAULT_MAX_RESTART_DELAY = 30000;
// How long a monitor sent SIGTERM by close() gets before SIGKILL.
const KILL_GRACE = 5000;
// On Windows, how long a monitor whose pipe close() has closed gets to end by itself, as it does
// at its next 5-second tick, before it is terminated.
const WINDOWS_END_GRACE = 8000;
// What Windows looks for, in this order, when PATHEXT is not set.
const DEFAULT_PATHEXT = ".COM;.EXE;.BAT;.CMD";
// The most of a monitor's standard error kept for its errors. The monitor itself never writes
// there; what comes is the system's, such as the dynamic loader saying that a library is missing.
const STDERR_KEPT = 16 * 1024;
const STAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/;

// Every monitor running in this process. Each would end by itself once this process is gone and
// its pipe with it; ending them at exit as well leaves nothing to chance.
const running = new Set();
process.on("exit", () => {
  for (const child of running) signalMonitor(child, "SIGTERM");
});

function onWindows() {
  return process.platform === "win32";
}

// Each monitor leads a process group of its own, so that a signal reaches the children it may be
// refreshing a font cache in as well as the monitor itself. Windows has neither groups nor
// signals: kill() terminates the one process.
function signalMonitor(child, signal) {
  if (onWindows()) {
    child.kill(signal);
    return;
  }
  try {
    process.kill(-child.pid, signal);
  } catch {
    child.kill(signal);
  }
}

// How the monitor is started. Elsewhere it leads a process group of its own (see signalMonitor).
// On Windows a detached child leaves the job object that ends Node.js's children with it, so an
// application killed hard would leave the monitor behind: it stays attached, and no console
// window is made for it.
function spawnOptions(env) {
  return {
    stdio: ["ignore", "pipe", "pipe"],
    env,
    detached: !onWindows(),
    windowsHide: true,
  };
}

// An environment variable as the system would read it: on Windows, whatever the case of its name
// (an environment copied from elsewhere may say Path).
function environmentValue(env, name) {
  if (!onWindows() || Object.prototype.hasOwnProperty.call(env, name)) return env[name];
  const key = Object.keys(env).find((candidate) => candidate.toUpperCase() === name);
  return key === undefined ? undefined : env[key];
}

function pathModule() {
  return onWindows() ? path.win32 : path.posix;
}

function fontpulseError(code, message, details) {
  return Object.assign(new Error(message), { code }, details);
}

function abortError(signal) {
  const error = new Error("The operation was aborted", { cause: signal.reason });
  error.name = "AbortError";
  error.code = "ABORT_ERR";
  return error;
}

function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The names a bare `name` may have on disk: itself, and on Windows, unless it already ends in one of
// them, itself with each extension of PATHEXT that can be started without a shell.
function candidateNames(name, env) {
  if (!onWindows()) return [name];
  const extensions = (environmentValue(env, "PATHEXT") || DEFAULT_PATHEXT)
    .split(";")
    .map((extension) => extension.trim().toLowerCase())
    .filter((extension) => extension === ".exe" || extension === ".com");
  const lower = name.toLowerCase();
  if (extensions.some((extension) => lower.endsWith(extension))) return [name];
  return extensions.map((extension) => name + extension);
}

// The first executable file called `name` in the directories of PATH, or null. An empty or
// relative entry would mean a directory that depends on where the application happens to run,
// which is no place to find it in.
function searchPath(name, env) {
  const paths = pathModule();
  const search = (environmentValue(env, "PATH") || "")
    .split(paths.delimiter)
    .filter((dir) => paths.isAbsolute(dir));
  for (const dir of search) {
    for (const candidate of candidateNames(name, env)) {
      const file = paths.join(dir, candidate);
      if (isExecutableFile(file)) return file;
    }
  }
  return null;
}

function describePath(env) {
  const value = environmentValue(env, "PATH");
  return value === undefined ? "PATH is not set" : value;
}

// The package that holds the monitor binary for a platform and architecture (as process.platform
// and process.arch name them), and the binary's name in its bin/. Windows on Arm runs x64
// programs, and there is no Arm build of the monitor.
function platformBinary(platform, arch) {
  if (platform === "win32") return [`@fontpulse/win32-x64`, "fontpulse.exe"];
  return [`@fontpulse/${platform}-${arch}`, "fontpulse"];
}

// What a Mac user without a binary is told: no darwin package is published from the Linux builds,
// since the macOS monitor is built only on a Mac.
function darwinHint(platform) {
  if (platform !== "darwin") return "";
  return (
    "; no @fontpulse/darwin-* package is published yet: build the monitor on this Mac (in a " +
    "checkout of fontpulse, `make` with the Xcode command line tools and CMake 3.25 or later " +
    "gives build/fontpulse) and point options.binary or FONTPULSE_BINARY at it"
  );
}

// The monitor binary to run, absolute: options.binary, else FONTPULSE_BINARY, else the binary of
// the package for this platform, else fontpulse on PATH. A binary named by the caller is used or
// reported, never passed over for another; a bare name (no directory in it) is looked up on PATH,
// as child_process.spawn does. Throws ERR_FONTPULSE_NOT_FOUND naming what was tried.
function findBinary(binary, env) {
  const notFound = (tried) =>
    fontpulseError("ERR_FONTPULSE_NOT_FOUND", `fontpulse not found; tried ${tried.join(", ")}`, {
      tried,
    });
  const paths = pathModule();
  for (const [chosen, origin] of [
    [binary, "options.binary"],
    [environmentValue(env, "FONTPULSE_BINARY"), "FONTPULSE_BINARY"],
  ]) {
    if (chosen === undefined || chosen === "") continue;
    if (!chosen.includes("/") && !chosen.includes(paths.sep)) {
      const found = searchPath(chosen, env);
      if (found !== null) return found;
      throw notFound([`${origin} (${chosen} on PATH (${describePath(env)}): not there)`]);
    }
    const file = paths.resolve(chosen);
    if (isExecutableFile(file)) return file;
    throw notFound([`${origin} (${file}: no executable file there)`]);
  }

  const tried = [];
  const [platformPackage, binaryName] = platformBinary(process.platform, process.arch);
  let manifest = null;
  try {
    manifest = require.resolve(`${platformPackage}/package.json`);
  } catch {
    tried.push(`${platformPackage} (not installed)`);
  }
  if (manifest !== null) {
    const file = paths.join(paths.dirname(manifest), "bin", binaryName);
    // An Electron application packed into an asar archive cannot run a file from inside it; its
    // packager puts such files beside the archive, in app.asar.unpacked.
    const unpacked = file.replace(/([\\/])app\.asar([\\/])/, "$1app.asar.unpacked$2");
    if (unpacked !== file && isExecutableFile(unpacked)) return unpacked;
    if (isExecutableFile(file)) return file;
    tried.push(`${platformPackage} (${file}: no executable file there)`);
  }

  const found = searchPath("fontpulse", env);
  if (found !== null) return found;
  tried.push(`fontpulse on PATH (${describePath(env)})`);
  const error = notFound(tried);
  error.message += darwinHint(process.platform);
  throw error;
}

// What a line of the monitor says: ["ready"], ["change", Date], or null for anything else.
function parseLine(line) {
  let record;
  try {
    record = JSON.parse(line);
  } catch {
    return null;
  }
  if (record === null || typeof record !== "object" || Array.isArray(record)) return null;
  if (record.type === "ready") return ["ready"];
  if (record.type !== "fonts-changed") return null;
  if (typeof record.changedAt !== "string" || !STAMP.test(record.changedAt)) return null;
  const changedAt = new Date(record.changedAt);
  // A stamp such as 2026-02-30T25:00:00Z matches the pattern but names no moment.
  if (Number.isNaN(changedAt.getTime())) return null;
  if (changedAt.toISOString().slice(0, 19) + "Z" !== record.changedAt) return null;
  return ["change", changedAt];
}

function checkDelay(value, name, fallback) {
  if (value === undefined) return fallback;
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) {
    throw new TypeError(`options.${name} must be a finite number of milliseconds, not ${value}`);
  }
  return value;
}

// A running monitor, restarted whenever it ends until close(): an EventEmitter of 'ready',
// 'change', 'error' and 'close', and an async iterable of the same.
class FontWatcher extends EventEmitter {
  #env;
  #signal;
  #binary;
  #child = null;
  #restartTimer = null;
  #initialDelay;
  #maxDelay;
  #delay;
  #closing = null; // the promise close() returns, once it was called
  #resolveClosed;
  #killTimer = null;
  #closed = false;
  #settleReady;
  #everReady = false; // whether any monitor of this watcher wrote its start-up line
  #referenced = true; // whether the watcher keeps the event loop alive, as ref() and unref() set

  constructor(options = {}) {
    super();
    if (options === null || typeof options !== "object") {
      throw new TypeError("the options of watchFonts must be an object");
    }
    const { binary, env = process.env, signal } = options;
    if (binary !== undefined && typeof binary !== "string") {
      throw new TypeError("options.binary must be a string");
    }
    if (env === null || typeof env !== "object") {
      throw new TypeError("options.env must be an object");
    }
    if (signal !== undefined && (signal === null || typeof signal.aborted !== "boolean")) {
      throw new TypeError("options.signal must be an AbortSignal");
    }
    this.#initialDelay = checkDelay(options.restartDelay, "restartDelay", DEFAULT_RESTART_DELAY);
    this.#maxDelay = Math.max(
      this.#initialDelay,
      checkDelay(options.maxRestartDelay, "maxRestartDelay", DEFAULT_MAX_RESTART_DELAY),
    );
    this.#delay = this.#initialDelay;
    this.#env = env;

    // Awaited or not: a watcher that fails to start must not leave an unhandled rejection behind.
    this.ready = new Promise((resolve, reject) => {
      this.#settleReady = (error) => {
        this.#settleReady = () => {};
        if (error) reject(error);
        else resolve();
      };
    });
    this.ready.catch(() => {});

    if (signal?.aborted) {
      this.#shutDown(abortError(signal));
      return;
    }
    try {
      this.#binary = findBinary(binary, env);
    } catch (error) {
      this.#emitSoon("error", error);
      this.#shutDown(error);
      return;
    }
    if (signal) {
      this.#signal = signal;
      signal.addEventListener("abort", this.#aborted, { once: true });
    }
    this.#start();
  }

  // The binary the watcher runs, once found.
  get binary() {
    return this.#binary;
  }

  // The process id of the monitor running now, if one is.
  get pid() {
    return this.#child?.pid;
  }

  // Ends the monitor and stops restarting it; resolves once it has exited and 'close' was emitted.
  close() {
    return this.#shutDown(null);
  }

  // As a timer's or fs.watch()'s: an unreferenced watcher (its monitor, the monitor's pipes, the
  // wait before a restart) does not keep Node.js running by itself; ref() undoes that.
  ref() {
    this.#referenced = true;
    this.#applyReference();
    return this;
  }

  unref() {
    this.#referenced = false;
    this.#applyReference();
    return this;
  }

  #applyReference() {
    const how = this.#referenced ? "ref" : "unref";
    const child = this.#child;
    if (child !== null) {
      child[how]();
      for (const stream of [child.stdout, child.stderr]) stream?.[how]?.();
    }
    this.#restartTimer?.[how]();
    this.#killTimer?.[how]();
  }

  [Symbol.asyncIterator]() {
    // Events not asked for yet, and calls of next() waiting for an event; null stands for the end.
    const queued = [];
    const waiting = [];
    let done = this.#closed;
    const result = (item) =>
      item === null ? { value: undefined, done: true } : { value: item, done: false };
    const deliver = (item) => {
      if (waiting.length === 0) queued.push(item);
      else if (item === null) for (const resolve of waiting.splice(0)) resolve(result(null));
      else waiting.shift()(result(item));
    };
    const listeners = {
      ready: () => deliver({ type: "ready" }),
      change: ({ changedAt }) => deliver({ type: "change", changedAt }),
      error: (error) => deliver({ type: "error", error }),
      close: () => {
        stop();
        deliver(null);
      },
    };
    const stop = () => {
      done = true;
      for (const [event, listener] of Object.entries(listeners)) this.off(event, listener);
    };
    if (!done) for (const [event, listener] of Object.entries(listeners)) this.on(event, listener);

    const watcher = this;
    return {
      next() {
        if (queued.length > 0) {
          return Promise.resolve(result(queued[0] === null ? null : queued.shift()));
        }
        if (done) return Promise.resolve(result(null));
        return new Promise((resolve) => waiting.push(resolve));
      },
      // Leaving a for await loop early closes the watcher, as it does a readline interface.
      async return() {
        stop();
        queued.length = 0;
        deliver(null);
        await watcher.close();
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  #aborted = () => {
    this.#shutDown(abortError(this.#signal));
  };

  // Events leave on a tick of their own, in order: never from inside a stream's callback, so that
  // a listener that throws cannot break the reading of the next line. An 'error' that nobody
  // listens to goes nowhere: the watcher carries on, and a fatal one also rejects `ready`.
  #emitSoon(event, ...args) {
    process.nextTick(() => {
      if (event === "error" && this.listenerCount("error") === 0) return;
      this.emit(event, ...args);
    });
  }

  #start() {
    this.#restartTimer = null;
    const startedAt = Date.now();
    const child = childProcess.spawn(this.#binary, [], spawnOptions(this.#env));
    this.#child = child;
    // What this one monitor did: whether it was ready, and what reached its standard error.
    const run = { ready: false, stderr: "" };
    let ended = false;
    let startError = null;
    const end = (code, signal) => {
      if (ended) return;
      ended = true;
      const { ready, stderr } = run;
      this.#monitorEnded(child, {
        code,
        signal,
        startError,
        ready,
        stderr,
        ranFor: Date.now() - startedAt,
      });
    };
    child.on("error", (error) => {
      startError = error;
      // A monitor that could not be started has no 'close' of its own to wait for.
      if (child.pid === undefined) end(null, null);
    });
    child.on("close", end);
    if (child.pid !== undefined) running.add(child);

    // Read to the end whatever comes, so that the writer never blocks; only the start is kept.
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => {
      if (run.stderr.length < STDERR_KEPT) run.stderr = (run.stderr + chunk).slice(0, STDERR_KEPT);
    });

    let pending = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      pending += chunk;
      for (let end = pending.indexOf("\n"); end !== -1; end = pending.indexOf("\n")) {
        this.#lineRead(pending.slice(0, end), run);
        pending = pending.slice(end + 1);
      }
    });
    child.stdout.on("end", () => {
      if (pending !== "" && this.#closing === null) {
        this.#emitSoon("error", this.#badLine(pending, "a partial line, cut off when it exited"));
      }
      pending = "";
    });
    if (!this.#referenced) this.#applyReference();
  }

  #badLine(line, what) {
    const message = `fontpulse wrote ${what}: ${JSON.stringify(line)}`;
    return fontpulseError("ERR_FONTPULSE_BAD_LINE", message, { line });
  }

  #lineRead(line, run) {
    if (this.#closing !== null) return;
    const record = parseLine(line);
    if (record === null) {
      this.#emitSoon("error", this.#badLine(line, "a line that is neither of its two records"));
    } else if (record[0] === "ready") {
      run.ready = true;
      this.#everReady = true;
      this.#settleReady(null);
      this.#emitSoon("ready");
    } else {
      this.#emitSoon("change", { changedAt: record[1] });
    }
  }

  // A first monitor that ends before it was ready (it cannot be spawned, exits or is killed) would
  // most likely do the same at every try, and nothing would ever tell the application: `ready`
  // rejects with ERR_FONTPULSE_START, which carries how it ended and its standard error, and the
  // watcher closes. Once a monitor was ready, one that ends is started again after a delay that
  // doubles with each run that was not a success, up to maxRestartDelay; a run that was ready and
  // lasted at least restartDelay is one, and the next wait is restartDelay again.
  #monitorEnded(child, { code, signal, startError, ready, stderr, ranFor }) {
    running.delete(child);
    this.#child = null;
    if (this.#closing !== null) {
      this.#finishClose();
      return;
    }
    const ending = { exitCode: code, signal, stderr };
    if (startError) ending.cause = startError;
    const how = startError
      ? `cannot start ${this.#binary}: ${startError.message}`
      : `${this.#binary} ended${ready ? "" : " before it was ready"} ` +
        `(${signal ? `signal ${signal}` : `status ${code}`})`;
    const said = stderr.trim() === "" ? "" : `; its standard error: ${stderr.trim()}`;
    if (!this.#everReady) {
      const error = fontpulseError("ERR_FONTPULSE_START", how + said, ending);
      this.#emitSoon("error", error);
      this.#shutDown(error);
      return;
    }

    if (ready && ranFor >= this.#initialDelay) this.#delay = this.#initialDelay;
    const restartDelay = this.#delay;
    this.#delay = Math.min(this.#delay * 2, this.#maxDelay);
    const again = `${startError ? "trying" : "starting it"} again in ${restartDelay} ms`;
    const error = fontpulseError(
      startError ? "ERR_FONTPULSE_START" : "ERR_FONTPULSE_EXITED",
      `${how}${said}; ${again}`,
      { ...ending, restartDelay },
    );
    this.#emitSoon("error", error);
    this.#restartTimer = setTimeout(() => this.#start(), restartDelay);
    if (!this.#referenced) this.#applyReference();
  }

  // Stops for good; `reason` is what `ready` rejects with if no monitor was ready yet.
  #shutDown(reason) {
    if (this.#closing !== null) return this.#closing;
    let resolveClosed;
    this.#closing = new Promise((resolve) => {
      resolveClosed = resolve;
    });
    this.#resolveClosed = resolveClosed;
    this.#settleReady(
      reason ??
        fontpulseError("ERR_FONTPULSE_CLOSED", "the watcher was closed before fontpulse was ready"),
    );
    clearTimeout(this.#restartTimer);
    this.#restartTimer = null;
    this.#signal?.removeEventListener("abort", this.#aborted);
    const child = this.#child;
    if (child === null) {
      this.#finishClose();
    } else {
      // Closing the pipe alone ends the monitor within a moment; the signal ends it at once, between
      // two lines. Windows has no signal that a monitor could end on between two lines: it ends by
      // itself once it finds its pipe closed, and is terminated only if it has not by then.
      child.stdout.destroy();
      child.stderr.destroy();
      if (onWindows()) {
        this.#killTimer = setTimeout(() => signalMonitor(child, "SIGKILL"), WINDOWS_END_GRACE);
      } else {
        signalMonitor(child, "SIGTERM");
        this.#killTimer = setTimeout(() => signalMonitor(child, "SIGKILL"), KILL_GRACE);
      }
      if (!this.#referenced) this.#applyReference();
    }
    return this.#closing;
  }

  #finishClose() {
    clearTimeout(this.#killTimer);
    process.nextTick(() => {
      this.#closed = true;
      this.emit("close");
      this.#resolveClosed();
    });
  }
}

// `await using` and `using` close a watcher where the running Node.js has the symbols they call;
// the synchronous one can only begin the closing, which ends the monitor within a moment.
if (typeof Symbol.asyncDispose === "symbol") {
  Object.defineProperty(FontWatcher.prototype, Symbol.asyncDispose, {
    value: function asyncDispose() {
      return this.close();
    },
    writable: true,
    configurable: true,
  });
}
if (typeof Symbol.dispose === "symbol") {
  Object.defineProperty(FontWatcher.prototype, Symbol.dispose, {
    value: function dispose() {
      void this.close();
    },
    writable: true,
    configurable: true,
  });
}

// Starts watching the installed fonts; see FontWatcher.
function watchFonts(options) {
  return new FontWatcher(options);
}

module.exports = { watchFonts, FontWatcher };
