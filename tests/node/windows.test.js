"use strict";
// How the package starts and ends a monitor on Windows, run here with the platform, the file
// system and spawn stood in for: no Windows is needed to see what it would ask of one.
const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const { EventEmitter } = require("node:events");
const fs = require("node:fs");
const { PassThrough } = require("node:stream");
const { describe, mock } = require("node:test");

const { it, before, after, beforeEach } = require("./support/fixture");

const packageDir = require("node:path").resolve(__dirname, "../../packages/node/fontpulse");

// A monitor that never runs: what spawn was asked, and what was done to it.
function fakeSpawn() {
  const spawned = [];
  mock.method(childProcess, "spawn", (file, args, options) => {
    const child = new EventEmitter();
    Object.assign(child, { pid: 4242, stdout: new PassThrough(), stderr: new PassThrough() });
    child.killed = [];
    child.kill = (signal) => child.killed.push(signal);
    child.ref = () => {};
    child.unref = () => {};
    spawned.push({ file, args, options, child });
    return child;
  });
  return spawned;
}

// Files that exist, by their Windows names; nothing else does.
function fakeFiles(names) {
  const exists = (file) => {
    if (!names.includes(file)) throw Object.assign(new Error(`no ${file}`), { code: "ENOENT" });
  };
  mock.method(fs, "accessSync", exists);
  mock.method(fs, "statSync", (file) => {
    exists(file);
    return { isFile: () => true };
  });
}

describe("on Windows", () => {
  const real = {};
  let watchFonts;
  before(() => {
    for (const name of ["platform", "arch"]) {
      real[name] = Object.getOwnPropertyDescriptor(process, name);
    }
    Object.defineProperty(process, "platform", { value: "win32", configurable: true });
    Object.defineProperty(process, "arch", { value: "arm64", configurable: true });
    ({ watchFonts } = require(packageDir));
  });
  after(() => {
    for (const name of ["platform", "arch"]) Object.defineProperty(process, name, real[name]);
  });
  beforeEach(() => mock.restoreAll());

  it("starts the monitor attached, with no window, and lets it end by itself on close", async () => {
    const spawned = fakeSpawn();
    fakeFiles(["C:\\Tools\\fontpulse.exe"]);
    const watcher = watchFonts({ binary: "C:\\Tools\\fontpulse.exe", env: {} });
    assert.equal(spawned.length, 1);
    const [{ file, options, child }] = spawned;
    assert.equal(file, "C:\\Tools\\fontpulse.exe");
    assert.equal(options.detached, false, "a detached child leaves the job that ends it");
    assert.equal(options.windowsHide, true);
    assert.deepEqual(options.stdio, ["ignore", "pipe", "pipe"]);

    const closed = watcher.close();
    assert.ok(child.stdout.destroyed, "the monitor's pipe is closed");
    assert.deepEqual(child.killed, [], "terminated at once, a monitor could end mid-line");
    child.emit("close", 0, null);
    await closed;
    assert.deepEqual(child.killed, []);
  });

  const exe = "C:\\Tools\\fontpulse.exe";
  for (const [what, env, binary, files, expected] of [
    ["a bare name as fontpulse.exe on Path", { Path: "relative;C:\\Tools" }, "fontpulse", [exe]],
    [
      "the first of PATHEXT's extensions that is there, never a script",
      { PATH: "C:\\Tools", PATHEXT: ".BAT;.COM;.EXE" },
      "fontpulse",
      [exe, "C:\\Tools\\fontpulse.bat", "C:\\Tools\\fontpulse.com"],
      "C:\\Tools\\fontpulse.com",
    ],
    ["a name that has its extension as it is", { pAtH: "C:\\Tools" }, "fontpulse.exe", [exe]],
    ["fontpulse on Path after the platform package", { Path: "D:\\x;C:\\Tools" }, undefined, [exe]],
  ]) {
    it(`finds ${what}`, async () => {
      const spawned = fakeSpawn();
      fakeFiles(files);
      const watcher = watchFonts({ binary, env });
      assert.equal(watcher.binary, expected ?? exe);
      const closed = watcher.close();
      spawned[0].child.emit("close", 0, null);
      await closed;
    });
  }

  it("runs the x64 package's binary on Arm, and says so when it is missing", async () => {
    fakeSpawn();
    fakeFiles([]);
    const watcher = watchFonts({ env: { Path: "C:\\Tools" } });
    const [error] = await EventEmitter.once(watcher, "error");
    assert.equal(error.code, "ERR_FONTPULSE_NOT_FOUND");
    assert.deepEqual(error.tried, [
      "@fontpulse/win32-x64 (not installed)",
      "fontpulse on PATH (C:\\Tools)",
    ]);
  });
});
