"use strict";
// What the package's tests share: the real monitor binary, a private fontconfig with real font
// files, waiting with a deadline, and tests and hooks that fail at deadlines of their own.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const test = require("node:test");

const binary = process.env.FONTPULSE_TEST_BINARY;
const fontsDir = process.env.FONTPULSE_TEST_FONTS || "/usr/share/fonts/truetype/dejavu";
if (!binary) throw new Error("FONTPULSE_TEST_BINARY must name the monitor binary under test");

// Generous: the monitor reports a change within milliseconds and a restart takes a second.
const DEADLINE = 15000;

// A temporary directory with its own fonts.conf, font and cache directories, and the environment
// that points fontconfig (and the monitor) at it and nowhere else.
class IsolatedFontconfig {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "fontpulse-node-test-"));
    this.fonts = path.join(this.root, "fonts");
    this.cache = path.join(this.root, "cache");
    for (const dir of ["fonts", "cache", "home", "xdg-config", "xdg-cache", "xdg-data"]) {
      fs.mkdirSync(path.join(this.root, dir));
    }
    fs.writeFileSync(
      path.join(this.root, "fonts.conf"),
      '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n' +
        `<fontconfig>\n  <dir>${this.fonts}</dir>\n  <cachedir>${this.cache}</cachedir>\n` +
        "</fontconfig>\n",
    );
    this.env = {
      FONTCONFIG_FILE: path.join(this.root, "fonts.conf"),
      FONTCONFIG_PATH: this.root,
      HOME: path.join(this.root, "home"),
      XDG_CONFIG_HOME: path.join(this.root, "xdg-config"),
      XDG_CACHE_HOME: path.join(this.root, "xdg-cache"),
      XDG_DATA_HOME: path.join(this.root, "xdg-data"),
      PATH: "/usr/bin:/bin",
      LANG: "C.UTF-8",
    };
    // A sanitizer build sends its reports where the test run says, from the monitor too.
    for (const name of ["ASAN_OPTIONS", "LSAN_OPTIONS"]) {
      if (process.env[name] !== undefined) this.env[name] = process.env[name];
    }
  }

  // Copies a DejaVu font in under a hidden name first, so that the monitor never sees half a file.
  installFont(name) {
    const staged = path.join(this.fonts, `.${name}.part`);
    fs.copyFileSync(path.join(fontsDir, name), staged);
    fs.renameSync(staged, path.join(this.fonts, name));
  }

  remove() {
    // The monitor may have a child refreshing a cache still finishing as the test ends.
    fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 100, retryDelay: 100 });
  }
}

// However long a test or a hook waits for a promise of the package's that never settles, it fails
// after this long. The tests after it in the same file are then skipped, since each would wait as
// long, so that the file fails well within the time that the test run gives it; the hooks still
// run, each within the same deadline, so that what the tests started is ended.
const TEST_DEADLINE = 2 * DEADLINE;
let overrun = null;
function withDeadline(what, fn, { skipAfterOverrun = false } = {}) {
  return async (context) => {
    if (skipAfterOverrun && overrun !== null) {
      context.skip(`"${overrun}" did not end within ${TEST_DEADLINE} ms`);
      return;
    }
    let timer;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => {
        overrun = what;
        reject(new Error(`${what}: did not end within ${TEST_DEADLINE} ms`));
      }, TEST_DEADLINE);
    });
    try {
      await Promise.race([fn(context), late]);
    } finally {
      clearTimeout(timer);
    }
  };
}
const it = (name, options, fn) =>
  fn === undefined
    ? test.it(name, withDeadline(name, options, { skipAfterOverrun: true }))
    : test.it(name, options, withDeadline(name, fn, { skipAfterOverrun: true }));
const hooks = Object.fromEntries(
  ["before", "after", "beforeEach", "afterEach"].map((hook) => [
    hook,
    (fn) => test[hook](withDeadline(hook, fn)),
  ]),
);
// A test that ran out of its deadline may leave a monitor running, whose pipes would keep this
// file's process alive after its last test: it ends a second after that, with the status that the
// runner gave it.
test.after(() => {
  setTimeout(() => process.exit(), 1000).unref();
});

// Resolves with the arguments of the next `event` from `emitter`, or rejects after `timeout`.
function nextEvent(emitter, event, timeout = DEADLINE) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      emitter.off(event, listener);
      reject(new Error(`no '${event}' within ${timeout} ms`));
    }, timeout);
    const listener = (...args) => {
      clearTimeout(timer);
      resolve(args);
    };
    emitter.once(event, listener);
  });
}

// Whether process `pid` still runs; a zombie, ended but not yet reaped, does not.
function isRunning(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return false;
  }
  return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
}

// Resolves once process `pid` is gone; rejects if it still runs after `timeout`.
async function awaitGone(pid, timeout = DEADLINE) {
  for (const until = Date.now() + timeout; Date.now() < until; ) {
    if (!isRunning(pid)) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`process ${pid} still runs after ${timeout} ms`);
}

// A shell script in `dir` whose lines after the #! line are `body`, with a name of its own.
function shellScript(dir, body, interpreter = "/bin/sh") {
  const file = path.join(dir, `fake-monitor-${fs.readdirSync(dir).length}`);
  fs.writeFileSync(file, `#!${interpreter}\n${body}\n`, { mode: 0o755 });
  return file;
}

// A stand-in monitor for what the real one never does: a shell script that writes `output`, then
// exits after `exitAfter` seconds (at once for 0), or sleeps until it is ended. Returns its path.
function fakeMonitor(dir, output, { exitAfter } = {}) {
  const quoted = "'" + output.replace(/'/g, "'\\''") + "'";
  const then = exitAfter === undefined ? "exec sleep 1000" : `sleep ${exitAfter}; exit 0`;
  return shellScript(dir, `printf '%s' ${quoted}\n${then}`);
}

module.exports = {
  binary,
  DEADLINE,
  it,
  ...hooks,
  IsolatedFontconfig,
  nextEvent,
  isRunning,
  awaitGone,
  fakeMonitor,
  shellScript,
};
