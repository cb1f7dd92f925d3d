// The watcher where Node.js's own declarations are in the project, as in most applications: it
// passes for an EventEmitter, to events.once() and events.on() among others.
import { EventEmitter, on, once } from "node:events";
import { watchFonts, type FontChange } from "fontpulse";

const watcher = watchFonts({ signal: AbortSignal.timeout(10_000), env: process.env });
const emitter: NodeJS.EventEmitter = watcher;

async function consume(): Promise<void> {
  await once(watcher, "ready");
  for await (const [change] of on(watcher, "change")) {
    const { changedAt } = change as FontChange;
    console.log(changedAt.toISOString(), emitter.listenerCount("change"));
  }
}
void consume();
console.log(watcher instanceof EventEmitter);
