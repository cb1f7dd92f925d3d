#!/usr/bin/env node
// Keeps a set of the installed font families in step with fontpulse, as an application built on a
// web runtime would, through the fontpulse npm package: re-reads the set with fontconfig's fc-list
// (Debian's package fontconfig) each time a monitor is ready (again after every restart) and each
// time it says the fonts changed, printing what did. The package runs fontpulse from
// FONTPULSE_BINARY, its platform package or PATH, and starts it again when it ends; when none is
// found, or the first one ends before its start-up line, it cannot start here, and this says so and
// stops with status 1.
"use strict";
const { execFile } = require("node:child_process");

const { watchFonts } = loadPackage();

// The package from this source tree when run from it; installed, the example finds the copy
// installed in node_modules beside it, as an application finds the package it installed
// (npm install fontpulse) when it writes require("fontpulse").
function loadPackage() {
  try {
    return require("../../packages/node/fontpulse");
  } catch (error) {
    if (error.code !== "MODULE_NOT_FOUND") throw error;
    return require("fontpulse");
  }
}

let families = null; // the set as last read; null until the first "ready"
let reloading = false;
let reloadAgain = false;

// The family names fc-list reports now; fc-list joins the names of a font that has several with
// commas.
function listFamilies(done) {
  const options = { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 };
  execFile("fc-list", ["--format=%{family}\\n"], options, (error, stdout) => {
    if (error) {
      console.log(`fc-list failed: ${error.message}`);
      done(null);
      return;
    }
    done(new Set(stdout.split(/[\n,]/).filter((name) => name !== "")));
  });
}

function printChanges(old, fresh) {
  for (const name of [...fresh].sort()) if (!old.has(name)) console.log(`added: ${name}`);
  for (const name of [...old].sort()) if (!fresh.has(name)) console.log(`removed: ${name}`);
}

// One fc-list at a time: a line that comes while one runs asks for one more run after it.
function reload() {
  if (reloading) {
    reloadAgain = true;
    return;
  }
  reloading = true;
  listFamilies((fresh) => {
    reloading = false;
    if (fresh !== null) {
      if (families === null) console.log(`ready, font families: ${fresh.size}`);
      else printChanges(families, fresh);
      families = fresh;
    }
    if (reloadAgain) {
      reloadAgain = false;
      reload();
    }
  });
}

const watcher = watchFonts();
// At "ready" after a restart this catches up with what changed while no monitor ran.
watcher.on("ready", reload);
watcher.on("change", ({ changedAt }) => {
  console.log(`fonts changed at ${changedAt.toISOString().replace(".000Z", "Z")}`);
  reload();
});
// Rejected when the watcher closed before any monitor was ready, with the error that closed it.
watcher.ready.catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
watcher.on("error", (error) => {
  // The errors that close the watcher (no binary found, a first monitor that could not start) come
  // with the rejection above; the others are retried after restartDelay.
  const closes =
    error.code === "ERR_FONTPULSE_NOT_FOUND" ||
    (error.code === "ERR_FONTPULSE_START" && error.restartDelay === undefined);
  if (closes) return;
  if (error.code === "ERR_FONTPULSE_EXITED") {
    const how = error.signal ? `signal ${error.signal}` : `status ${error.exitCode}`;
    console.log(`fontpulse ended (${how}); restarting in ${error.restartDelay} ms`);
  } else {
    console.log(error.message);
  }
});
