"use strict";
// The package against the real monitor in a private fontconfig: it is ready, reports a font
// added, starts a killed monitor again, and leaves no monitor behind however it is stopped.
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const { EventEmitter } = require("node:events");
const path = require("node:path");
const { describe } = require("node:test");

const { watchFonts } = require("../../packages/node/fontpulse");
const fixture = require("./support/fixture");

const { binary, IsolatedFontconfig, nextEvent, isRunning, awaitGone } = fixture;
const { it, beforeEach, afterEach } = fixture;

describe("watching the fonts of a private fontconfig", () => {
  let fontconfig;
  let watcher;
  beforeEach(() => {
    fontconfig = new IsolatedFontconfig();
    fontconfig.installFont("DejaVuSans.ttf");
  });
  afterEach(async () => {
    await watcher?.close();
    watcher = undefined;
    fontconfig.remove();
  });

  it("is ready, then reports a font added with the moment it was detected", async () => {
    watcher = watchFonts({ binary, env: fontconfig.env });
    const readyEvent = nextEvent(watcher, "ready");
    await watcher.ready;
    await readyEvent;
    assert.equal(watcher.binary, binary);
    assert.ok(watcher instanceof EventEmitter);

    const before = Math.floor(Date.now() / 1000) * 1000;
    const change = nextEvent(watcher, "change");
    fontconfig.installFont("DejaVuSerif.ttf");
    const [{ changedAt }] = await change;
    assert.ok(changedAt instanceof Date, `changedAt is ${changedAt}`);
    assert.ok(changedAt.getTime() >= before && changedAt.getTime() <= Date.now(), `${changedAt}`);
  });

  it("starts a killed monitor again, which is ready and watches as the first did", async () => {
    watcher = watchFonts({ binary, env: fontconfig.env, restartDelay: 200 });
    const errors = [];
    watcher.on("error", (error) => errors.push(error));
    await watcher.ready;
    const first = watcher.pid;

    const readyAgain = nextEvent(watcher, "ready");
    process.kill(first, "SIGKILL");
    await awaitGone(first);
    await readyAgain;
    assert.notEqual(watcher.pid, first);
    assert.ok(isRunning(watcher.pid));
    assert.equal(errors.length, 1);
    assert.equal(errors[0].code, "ERR_FONTPULSE_EXITED");
    assert.equal(errors[0].signal, "SIGKILL");
    assert.equal(errors[0].restartDelay, 200);

    // The new monitor watches as the first did.
    const change = nextEvent(watcher, "change");
    fontconfig.installFont("DejaVuSerif-Bold.ttf");
    await change;
  });

  it("close() resolves once the monitor exited, emits 'close' once, starts none again", async () => {
    watcher = watchFonts({ binary, env: fontconfig.env, restartDelay: 50 });
    await watcher.ready;
    const pid = watcher.pid;
    let closes = 0;
    watcher.on("close", () => closes++);
    const closing = watcher.close();
    assert.equal(watcher.close(), closing);
    await closing;
    assert.equal(isRunning(pid), false);
    assert.equal(closes, 1);
    assert.equal(watcher.pid, undefined);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(watcher.pid, undefined);
  });

  it("closes when its signal is aborted, and never starts when it is aborted already", async () => {
    const controller = new AbortController();
    watcher = watchFonts({ binary, env: fontconfig.env, signal: controller.signal });
    await watcher.ready;
    const pid = watcher.pid;
    const closed = nextEvent(watcher, "close");
    controller.abort();
    await closed;
    assert.equal(isRunning(pid), false);

    const early = watchFonts({ binary, env: fontconfig.env, signal: controller.signal });
    assert.equal(early.pid, undefined);
    await assert.rejects(early.ready, { name: "AbortError" });
    await nextEvent(early, "close");
  });

  it("iterates over the same events, and the loop ends when the watcher closes", async () => {
    watcher = watchFonts({ binary, env: fontconfig.env });
    const seen = [];
    for await (const event of watcher) {
      seen.push(event.type);
      if (event.type === "ready") fontconfig.installFont("DejaVuSerif.ttf");
      if (event.type === "change") {
        assert.ok(event.changedAt instanceof Date);
        watcher.close();
      }
    }
    assert.deepEqual(seen.slice(0, 2), ["ready", "change"]);
    assert.ok(seen.every((type) => type === "ready" || type === "change"), `${seen}`);
  });

  it("leaving the loop early closes the watcher and ends its monitor", async () => {
    watcher = watchFonts({ binary, env: fontconfig.env });
    let pid;
    for await (const event of watcher) {
      assert.equal(event.type, "ready");
      pid = watcher.pid;
      break;
    }
    assert.equal(isRunning(pid), false);
    assert.equal(watcher.pid, undefined);
  });

  // Both close it as close() does, where this Node.js has the symbols that `using` calls.
  for (const [how, dispose] of [
    ["Symbol.asyncDispose", (w) => w[Symbol.asyncDispose]()],
    ["Symbol.dispose", (w) => w[Symbol.dispose]()],
  ]) {
    const skip = typeof Symbol[how.slice(7)] !== "symbol" && `this Node.js has no ${how}`;
    it(`closes by ${how}, and its monitor ends`, { skip }, async () => {
      watcher = watchFonts({ binary, env: fontconfig.env });
      await watcher.ready;
      const pid = watcher.pid;
      const closed = nextEvent(watcher, "close");
      const returned = dispose(watcher);
      if (how === "Symbol.asyncDispose") {
        await returned;
        assert.equal(isRunning(pid), false);
      } else {
        assert.equal(returned, undefined);
      }
      await closed;
      await awaitGone(pid);
    });
  }

  // An application whose only work is an unreferenced watcher ends by itself, and its monitor
  // with it; one referenced again keeps running. The application prints "alive" from a timer
  // that fires only if something else keeps it running.
  for (const [what, steps, alive] of [
    ["unref() as it starts", "watcher.unref();", false],
    ["unref() then ref()", "watcher.unref(); watcher.ref();", true],
    [
      "unref() while it waits to start a killed monitor again",
      "watcher.once('ready', () => { watcher.once('error', () => watcher.unref());" +
        " process.kill(watcher.pid, 'SIGKILL'); });",
      false,
    ],
  ]) {
    it(`lets the application end once its watcher is left alone: ${what}`, async () => {
      const packageDir = path.resolve(__dirname, "../../packages/node/fontpulse");
      const script =
        `const { watchFonts } = require(${JSON.stringify(packageDir)});` +
        `const watcher = watchFonts({ binary: ${JSON.stringify(binary)}, restartDelay: 60000 });` +
        "console.log(watcher.pid);" +
        `${steps}` +
        "setTimeout(() => { console.log('alive'); process.exit(0); }, 3000).unref();";
      const application = spawn(process.execPath, ["-e", script], {
        env: { ...fontconfig.env },
        stdio: ["ignore", "pipe", "inherit"],
      });
      let output = "";
      application.stdout.on("data", (chunk) => (output += chunk));
      const [status] = await nextEvent(application, "close");
      assert.equal(status, 0);
      const [pid, ...rest] = output.trim().split("\n");
      assert.deepEqual(rest, alive ? ["alive"] : [], output);
      await awaitGone(Number(pid));
    });
  }

  // An application that exits, or dies, takes its monitor along, without calling close().
  for (const [how, ending] of [
    ["exits", "process.exit(0)"],
    ["is killed", "process.kill(process.pid, 'SIGKILL')"],
  ]) {
    it(`leaves no monitor behind when the application ${how}`, async () => {
      const packageDir = path.resolve(__dirname, "../../packages/node/fontpulse");
      const script =
        `const { watchFonts } = require(${JSON.stringify(packageDir)});` +
        `const watcher = watchFonts({ binary: ${JSON.stringify(binary)} });` +
        "watcher.on('ready', () => {" +
        `  console.log(watcher.pid); setTimeout(() => { ${ending}; }, 100);` +
        "});";
      const application = spawn(process.execPath, ["-e", script], {
        env: { ...fontconfig.env },
        stdio: ["ignore", "pipe", "inherit"],
      });
      let output = "";
      application.stdout.on("data", (chunk) => (output += chunk));
      await nextEvent(application, "close");
      const pid = Number(output.trim());
      assert.ok(pid > 0, `the application printed ${JSON.stringify(output)}`);
      await awaitGone(pid);
    });
  }
});
