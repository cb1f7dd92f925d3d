"use strict";
// Where the watcher finds its binary, what it says when there is none or it cannot start, and how
// it waits before starting again a monitor that keeps ending.
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { describe } = require("node:test");

const { watchFonts } = require("../../packages/node/fontpulse");
const fixture = require("./support/fixture");

const { binary, IsolatedFontconfig, nextEvent, fakeMonitor, shellScript } = fixture;
const { it, before, after } = fixture;

const packageDir = path.resolve(__dirname, "../../packages/node/fontpulse");

describe("finding the binary", () => {
  let fontconfig;
  let place; // name => a directory holding a link named fontpulse to the real binary
  let installed; // the package as npm lays it out, with the package for this platform beside it
  before(() => {
    fontconfig = new IsolatedFontconfig();
    place = {};
    for (const name of ["option", "variable", "path"]) {
      place[name] = path.join(fontconfig.root, name);
      fs.mkdirSync(place[name]);
      fs.symlinkSync(binary, path.join(place[name], "fontpulse"));
    }
    const modules = path.join(fontconfig.root, "app", "node_modules");
    fs.cpSync(packageDir, path.join(modules, "fontpulse"), { recursive: true });
    const platform = path.join(modules, "@fontpulse", `${process.platform}-${process.arch}`);
    fs.mkdirSync(path.join(platform, "bin"), { recursive: true });
    fs.writeFileSync(path.join(platform, "package.json"), '{"name":"@fontpulse/platform"}\n');
    fs.symlinkSync(binary, path.join(platform, "bin", "fontpulse"));
    installed = { watchFonts: require(path.join(modules, "fontpulse")).watchFonts, platform };
  });
  after(() => fontconfig.remove());

  it("loads as CommonJS and as an ES module through the package's exports, as one module", () => {
    const app = path.join(fontconfig.root, "app");
    fs.writeFileSync(
      path.join(app, "main.mjs"),
      'import { createRequire } from "node:module";\n' +
        'import fontpulse, { watchFonts, FontWatcher } from "fontpulse";\n' +
        'const required = createRequire(import.meta.url)("fontpulse");\n' +
        "console.log(JSON.stringify([typeof watchFonts, watchFonts === required.watchFonts,\n" +
        "  FontWatcher === required.FontWatcher, fontpulse === required]));\n",
    );
    const printed = execFileSync(process.execPath, [path.join(app, "main.mjs")], {
      encoding: "utf8",
    });
    assert.deepEqual(JSON.parse(printed), ["function", true, true, true]);
  });

  it("takes the platform package's binary from beside an Electron asar archive", async () => {
    // Laid out as Electron's packagers do it: the package inside the archive (a directory here),
    // the binary that cannot run from there unpacked beside it.
    const resources = path.join(fontconfig.root, "resources");
    const modules = path.join(resources, "app.asar", "node_modules");
    fs.cpSync(path.join(fontconfig.root, "app", "node_modules"), modules, { recursive: true });
    fs.rmSync(path.join(modules, "@fontpulse"), { recursive: true });
    const platform = `@fontpulse/${process.platform}-${process.arch}`;
    fs.mkdirSync(path.join(modules, platform), { recursive: true });
    fs.writeFileSync(path.join(modules, platform, "package.json"), '{"name":"@fontpulse/x"}\n');
    const unpacked = path.join(resources, "app.asar.unpacked", "node_modules", platform, "bin");
    fs.mkdirSync(unpacked, { recursive: true });
    fs.symlinkSync(binary, path.join(unpacked, "fontpulse"));

    const watcher = require(path.join(modules, "fontpulse")).watchFonts({ env: env() });
    try {
      await watcher.ready;
      assert.equal(watcher.binary, path.join(unpacked, "fontpulse"));
    } finally {
      await watcher.close();
    }
  });

  const link = (name) => path.join(place[name], "fontpulse");
  const env = (extra) => ({ ...fontconfig.env, PATH: `/nonexistent:${place.path}`, ...extra });
  for (const [what, watch, expected] of [
    [
      "options.binary first",
      () =>
        watchFonts({ binary: link("option"), env: env({ FONTPULSE_BINARY: link("variable") }) }),
      () => link("option"),
    ],
    [
      "then FONTPULSE_BINARY",
      () => installed.watchFonts({ env: env({ FONTPULSE_BINARY: link("variable") }) }),
      () => link("variable"),
    ],
    [
      "then the package for this platform",
      () => installed.watchFonts({ env: env() }),
      () => path.join(installed.platform, "bin", "fontpulse"),
    ],
    ["then PATH", () => watchFonts({ env: env() }), () => link("path")],
    [
      "a bare options.binary from PATH, as spawn would",
      () => watchFonts({ binary: "fontpulse", env: env({ FONTPULSE_BINARY: link("variable") }) }),
      () => link("path"),
    ],
  ]) {
    it(`takes ${what}`, async () => {
      const watcher = watch();
      try {
        await watcher.ready;
        assert.equal(watcher.binary, expected());
      } finally {
        await watcher.close();
      }
    });
  }

  for (const [what, options, tried] of [
    [
      "nothing anywhere",
      { env: { PATH: "/nonexistent" } },
      [
        `@fontpulse/${process.platform}-${process.arch} (not installed)`,
        "fontpulse on PATH (/nonexistent)",
      ],
    ],
    [
      "options.binary where there is none, without looking further",
      () => ({ binary: path.join(fontconfig.root, "missing"), env: env() }),
      () => [`options.binary (${path.join(fontconfig.root, "missing")}: no executable file there)`],
    ],
    [
      "a bare options.binary that is not on PATH, without looking further",
      () => ({ binary: "fontpulse-elsewhere", env: env() }),
      () => [`options.binary (fontpulse-elsewhere on PATH (/nonexistent:${place.path}): not there)`],
    ],
    [
      "FONTPULSE_BINARY naming a file that is not executable, without looking further",
      () => ({ env: env({ FONTPULSE_BINARY: fontconfig.env.FONTCONFIG_FILE }) }),
      () => [`FONTPULSE_BINARY (${fontconfig.env.FONTCONFIG_FILE}: no executable file there)`],
    ],
  ]) {
    it(`reports ${what}, rejects ready and closes`, async () => {
      const watcher = watchFonts(typeof options === "function" ? options() : options);
      const expected = typeof tried === "function" ? tried() : tried;
      const [[error]] = await Promise.all([
        nextEvent(watcher, "error"),
        nextEvent(watcher, "close"),
      ]);
      assert.equal(error.code, "ERR_FONTPULSE_NOT_FOUND");
      assert.deepEqual(error.tried, expected);
      for (const place of expected) assert.ok(error.message.includes(place), error.message);
      await assert.rejects(watcher.ready, error);
      assert.equal(watcher.pid, undefined);
    });
  }
});

describe("a Mac without a binary", () => {
  // process.platform is read when the watcher looks for its binary, in the constructor.
  it("is told how to build the monitor and point binary at it", async () => {
    const real = Object.getOwnPropertyDescriptor(process, "platform");
    Object.defineProperty(process, "platform", { ...real, value: "darwin" });
    let watcher;
    try {
      watcher = watchFonts({ env: { PATH: "/nonexistent" } });
    } finally {
      Object.defineProperty(process, "platform", real);
    }
    const [[error]] = await Promise.all([nextEvent(watcher, "error"), nextEvent(watcher, "close")]);
    assert.equal(error.code, "ERR_FONTPULSE_NOT_FOUND");
    assert.deepEqual(error.tried, [
      `@fontpulse/darwin-${process.arch} (not installed)`,
      "fontpulse on PATH (/nonexistent)",
    ]);
    assert.match(error.message, /build the monitor on this Mac/);
    assert.match(error.message, /`make`/);
    assert.match(error.message, /point options\.binary or FONTPULSE_BINARY at it/);
  });
});

describe("starting a monitor again", () => {
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "fontpulse-node-restart-"));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // The delays announced for the first `count` restarts, each checked against the time it took.
  async function restartDelays(monitor, count) {
    const watcher = watchFonts({ binary: monitor, restartDelay: 100, maxRestartDelay: 400 });
    const delays = [];
    try {
      let announced = null;
      let endedAt = 0;
      watcher.on("error", (error) => {
        assert.equal(error.code, "ERR_FONTPULSE_EXITED");
        announced = error.restartDelay;
        endedAt = Date.now();
      });
      while (delays.length < count) {
        await nextEvent(watcher, "ready");
        if (announced === null) continue;
        // Timers may fire a millisecond early by Date's clock.
        const waited = Date.now() - endedAt;
        assert.ok(waited >= announced - 5, `started ${waited} ms after it ended`);
        delays.push(announced);
        announced = null;
      }
    } finally {
      await watcher.close();
    }
    return delays;
  }

  it("doubles the delay for a monitor that keeps ending at once, up to the ceiling", async () => {
    const delays = await restartDelays(fakeMonitor(dir, '{"type":"ready"}\n', { exitAfter: 0 }), 5);
    assert.deepEqual(delays, [100, 200, 400, 400, 400]);
  });

  // A run that was ready and lasted at least the first delay was a success: 0.3 s lies between the
  // first delay and the ceiling.
  for (const [what, seconds] of [
    ["as long as the ceiling", 0.5],
    ["longer than the first delay but shorter than the ceiling", 0.3],
  ]) {
    it(`goes back to the first delay after a ready monitor that ran ${what}`, async () => {
      const monitor = fakeMonitor(dir, '{"type":"ready"}\n', { exitAfter: seconds });
      const delays = await restartDelays(monitor, 3);
      assert.deepEqual(delays, [100, 100, 100]);
    });
  }

  it("tries again, as often as it takes, a binary that cannot be started once one was ready", async () => {
    const monitor = fakeMonitor(dir, '{"type":"ready"}\n', { exitAfter: 0.3 });
    const watcher = watchFonts({ binary: monitor, restartDelay: 50, maxRestartDelay: 100 });
    const codes = [];
    watcher.on("error", (error) => {
      codes.push(error.code);
      if (error.code === "ERR_FONTPULSE_START") assert.equal(error.cause.code, "ENOENT");
    });
    try {
      await watcher.ready;
      fs.renameSync(monitor, `${monitor}.away`);
      while (codes.filter((code) => code === "ERR_FONTPULSE_START").length < 2) {
        await nextEvent(watcher, "error");
      }
      const readyAgain = nextEvent(watcher, "ready");
      fs.renameSync(`${monitor}.away`, monitor);
      await readyAgain;
      assert.deepEqual(codes.slice(0, 3), [
        "ERR_FONTPULSE_EXITED",
        "ERR_FONTPULSE_START",
        "ERR_FONTPULSE_START",
      ]);
    } finally {
      await watcher.close();
    }
  });
});

describe("a first monitor that ends before it is ready", () => {
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "fontpulse-node-start-"));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // Each stand-in counts its starts in a file of its own, so that a retry would show.
  const loaderMessage =
    "fontpulse: error while loading shared libraries: libfontconfig.so.1: " +
    "cannot open shared object file: No such file or directory";
  for (const [what, body, interpreter, expected] of [
    [
      "exits 127 as the dynamic loader does without a library",
      `echo '${loaderMessage}' >&2; exit 127`,
      undefined,
      { exitCode: 127, signal: null, stderr: `${loaderMessage}\n`, said: loaderMessage },
    ],
    [
      "is killed",
      "echo 'half a start' >&2; kill -KILL $$",
      undefined,
      { exitCode: null, signal: "SIGKILL", stderr: "half a start\n", said: "signal SIGKILL" },
    ],
    [
      "exits after a line that is not its start-up line",
      "echo '{\"type\":\"fonts-changed\"}'; exit 0",
      undefined,
      { exitCode: 0, signal: null, stderr: "", said: "before it was ready (status 0)" },
    ],
    [
      "cannot be spawned",
      "",
      "/nonexistent/interpreter",
      { exitCode: null, signal: null, stderr: "", said: "ENOENT" },
    ],
  ]) {
    it(`rejects ready at once with ERR_FONTPULSE_START when it ${what}, and closes`, async () => {
      const counter = path.join(dir, `starts-${fs.readdirSync(dir).length}`);
      const monitor = shellScript(dir, `echo >>'${counter}'\n${body}`, interpreter);
      const watcher = watchFonts({ binary: monitor, restartDelay: 0, maxRestartDelay: 0 });
      const errors = [];
      watcher.on("error", (error) => errors.push(error));
      const closed = nextEvent(watcher, "close");
      let timer;
      const late = new Promise((resolve) => {
        timer = setTimeout(() => resolve(null), fixture.DEADLINE);
      });
      const error = await Promise.race([watcher.ready.then(() => "resolved", (e) => e), late]);
      clearTimeout(timer);
      if (!(error instanceof Error)) {
        await watcher.close();
        assert.fail(`ready ${error ?? `neither resolved nor rejected in ${fixture.DEADLINE} ms`}`);
      }
      assert.equal(error.code, "ERR_FONTPULSE_START");
      assert.equal(error.exitCode, expected.exitCode);
      assert.equal(error.signal, expected.signal);
      assert.equal(error.stderr, expected.stderr);
      assert.ok(error.message.includes(monitor), error.message);
      assert.ok(error.message.includes(expected.said), error.message);
      if (interpreter !== undefined) assert.equal(error.cause.code, "ENOENT");
      await closed;
      assert.equal(errors.at(-1), error);
      assert.deepEqual(
        errors.slice(0, -1).map(({ code }) => code),
        expected.exitCode === 0 ? ["ERR_FONTPULSE_BAD_LINE"] : [],
      );
      assert.equal(watcher.pid, undefined);
      // Closed, it starts nothing more; with no delay between tries, it had no time to wait.
      const starts = fs.existsSync(counter) ? fs.readFileSync(counter, "utf8").length : 0;
      assert.equal(starts, interpreter === undefined ? 1 : 0);
    });
  }
});
