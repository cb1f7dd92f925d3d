"use strict";
// What the watcher makes of lines the real monitor never writes, from a stand-in script: each is
// an 'error' that carries the line, nothing is thrown, and the lines after it are still read.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { describe } = require("node:test");

const { watchFonts } = require("../../packages/node/fontpulse");
const { nextEvent, fakeMonitor, it, before, after } = require("./support/fixture");

const READY = '{"type":"ready"}\n';
const changeAt = (stamp) => `{"type":"fonts-changed","changedAt":"${stamp}"}`;
const CHANGE = changeAt("2026-12-18T11:52:07Z") + "\n";

describe("lines that are not the monitor's two records", () => {
  let dir;
  let uncaught;
  const recordUncaught = (error) => uncaught.push(error);
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "fontpulse-node-lines-"));
    process.on("uncaughtException", recordUncaught);
  });
  after(() => {
    process.off("uncaughtException", recordUncaught);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // Everything a watcher reports until it has seen `count` events, in order.
  async function eventsOf(output, count, options = {}) {
    uncaught = [];
    const watcher = watchFonts({ binary: fakeMonitor(dir, output, options), restartDelay: 60000 });
    const events = [];
    const enough = new Promise((resolve) => {
      const push = (event) => {
        events.push(event);
        if (events.length === count) resolve();
      };
      watcher.on("ready", () => push({ type: "ready" }));
      watcher.on("change", ({ changedAt }) => push({ type: "change", changedAt }));
      watcher.on("error", (error) => push({ type: "error", error }));
    });
    await Promise.race([enough, nextEvent(watcher, "close")]);
    await watcher.close();
    assert.deepEqual(uncaught, []);
    return events;
  }

  for (const [what, line] of [
    ["not JSON", "ready"],
    ["JSON but not an object", '["ready"]'],
    ["a record of an unknown type", '{"type":"fonts-removed"}'],
    ["a change without its stamp", '{"type":"fonts-changed"}'],
    ["a change stamped in another form", changeAt("2026-12-18 11:52:07")],
    ["a change stamped with a moment that does not exist", changeAt("2026-02-30T11:52:07Z")],
    ["a change stamped with a number", '{"type":"fonts-changed","changedAt":1797335527}'],
    ["an empty line", ""],
  ]) {
    it(`reports ${what} and reads on`, async () => {
      const events = await eventsOf(READY + line + "\n" + CHANGE, 3);
      assert.deepEqual(
        events.map((event) => event.type),
        ["ready", "error", "change"],
      );
      assert.equal(events[1].error.code, "ERR_FONTPULSE_BAD_LINE");
      assert.equal(events[1].error.line, line);
      assert.ok(events[1].error.message.includes(JSON.stringify(line)), events[1].error.message);
      assert.equal(events[2].changedAt.toISOString(), "2026-12-18T11:52:07.000Z");
    });
  }

  it("accepts the members of a change in either order, and members it does not know", async () => {
    const events = await eventsOf(
      '{"type":"ready","pid":7}\n{"changedAt":"2026-12-18T11:52:07Z","type":"fonts-changed"}\n',
      2,
    );
    assert.deepEqual(events.map((event) => event.type), ["ready", "change"]);
  });

  it("reports a partial last line when the monitor exits, then that it ended", async () => {
    const events = await eventsOf(READY + '{"type":"fonts-ch', 3, { exitAfter: 0 });
    assert.deepEqual(events.map((event) => event.type), ["ready", "error", "error"]);
    assert.equal(events[1].error.code, "ERR_FONTPULSE_BAD_LINE");
    assert.equal(events[1].error.line, '{"type":"fonts-ch');
    assert.equal(events[2].error.code, "ERR_FONTPULSE_EXITED");
    assert.equal(events[2].error.exitCode, 0);
  });

  it("throws nothing when nobody listens for 'error', and goes on", async () => {
    uncaught = [];
    const watcher = watchFonts({ binary: fakeMonitor(dir, READY + "garbage\n" + CHANGE) });
    const [change] = await nextEvent(watcher, "change");
    assert.ok(change.changedAt instanceof Date);
    await watcher.close();
    assert.deepEqual(uncaught, []);
  });
});
