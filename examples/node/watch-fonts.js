#!/usr/bin/env node
// Keeps a set of the installed font families in step with fontpulse, as an application built on a
// web runtime would: spawns it, reads its lines, and re-reads the set with fc-list each time it
// says the fonts changed, printing what did. If fontpulse ends, it is started again a second
// later. FONTPULSE names the binary to run (default: fontpulse on PATH).
"use strict";
const { execFile, spawn } = require("node:child_process");
const readline = require("node:readline");

const fontpulse = process.env.FONTPULSE || "fontpulse";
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

function start() {
  const monitor = spawn(fontpulse, [], { stdio: ["ignore", "pipe", "ignore"] });
  monitor.on("error", (error) => console.log(`cannot start ${fontpulse}: ${error.message}`));
  readline.createInterface({ input: monitor.stdout }).on("line", (line) => {
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      return;
    }
    if (event.type === "fonts-changed") console.log(`fonts changed at ${event.changedAt}`);
    else if (event.type !== "ready") return;
    // At "ready" after a restart this catches up with what changed in between.
    reload();
  });
  monitor.on("close", (code, signal) => {
    console.log(`fontpulse ended (${signal ? `signal ${signal}` : `status ${code}`}); restarting in 1 s`);
    setTimeout(start, 1000);
  });
}

start();
