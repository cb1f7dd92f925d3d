"use strict";
// The tarballs of `make npm` installed into a fresh application with the commands the READMEs
// give, as a user does before the packages are on the registry: the main tarball with the one of
// this platform gives a watcher that runs that platform's binary; all of build/npm/*.tgz installs
// the JavaScript alone, whose watcher then names the platform package it lacks; and npm refuses the
// package of another platform, naming it. Run by `make npm-check` (npm is needed), with
// FONTPULSE_NPM_DIR naming where `make npm` wrote.
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { describe } = require("node:test");

const { IsolatedFontconfig, it, before, after } = require("../support/fixture");

const npmDir = process.env.FONTPULSE_NPM_DIR && path.resolve(process.env.FONTPULSE_NPM_DIR);
if (!npmDir) throw new Error("FONTPULSE_NPM_DIR must name the directory make npm wrote");
const version = require("../../../packages/node/fontpulse/package.json").version;
const platform = `${process.platform}-${process.arch}`;
const tarballs = {
  main: path.join(npmDir, `fontpulse-${version}.tgz`),
  platform: path.join(npmDir, platform, `fontpulse-${platform}-${version}.tgz`),
  win32: path.join(npmDir, "win32-x64", `fontpulse-win32-x64-${version}.tgz`),
};

describe("installing make npm's tarballs", () => {
  let fontconfig;
  let apps = 0;
  before(() => {
    fontconfig = new IsolatedFontconfig();
  });
  after(() => fontconfig.remove());

  // A fresh application, and npm install of `files` in it, offline: nothing is on the registry.
  const install = (files) => {
    const app = path.join(fontconfig.root, `app${++apps}`);
    fs.mkdirSync(app);
    fs.writeFileSync(path.join(app, "package.json"), '{ "name": "app", "private": true }\n');
    const npm = spawnSync(
      "npm",
      ["install", "--offline", "--no-audit", "--no-fund", "--no-package-lock", ...files],
      { cwd: app, encoding: "utf8", env: { ...process.env, NPM_CONFIG_UPDATE_NOTIFIER: "false" } },
    );
    const watchFonts = (options) =>
      require(path.join(app, "node_modules/fontpulse")).watchFonts(options);
    return { app, npm, watchFonts };
  };

  it("the main tarball and this platform's run the platform's binary", async () => {
    const { app, npm, watchFonts } = install([tarballs.main, tarballs.platform]);
    assert.equal(npm.status, 0, npm.stderr);
    const installed = path.join(app, "node_modules/@fontpulse", platform, "bin/fontpulse");
    const watcher = watchFonts({ env: fontconfig.env });
    try {
      await watcher.ready;
      assert.equal(fs.realpathSync(watcher.binary), fs.realpathSync(installed));
    } finally {
      await watcher.close();
    }
  });

  it("all of build/npm/*.tgz installs the JavaScript alone, naming what it lacks", async () => {
    const all = fs.readdirSync(npmDir).filter((name) => name.endsWith(".tgz"));
    assert.deepEqual(all, [path.basename(tarballs.main)]);
    const { app, npm, watchFonts } = install(all.map((name) => path.join(npmDir, name)));
    assert.equal(npm.status, 0, npm.stderr);
    assert.equal(fs.existsSync(path.join(app, "node_modules/@fontpulse")), false);
    const watcher = watchFonts({ env: { ...fontconfig.env, PATH: "/nonexistent" } });
    await assert.rejects(watcher.ready, (error) => {
      assert.equal(error.code, "ERR_FONTPULSE_NOT_FOUND");
      assert.match(error.message, new RegExp(`@fontpulse/${platform}`));
      return true;
    });
  });

  it("npm refuses another platform's tarball, naming it", () => {
    const { npm } = install([tarballs.main, tarballs.win32]);
    assert.notEqual(npm.status, 0);
    assert.match(npm.stderr, /EBADPLATFORM/);
    assert.match(npm.stderr, /@fontpulse\/win32-x64/);
  });
});
