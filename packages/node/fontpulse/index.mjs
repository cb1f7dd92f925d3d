// The ES module entry point: the same watcher as the CommonJS one, so that an application that
// loads the package both ways still has one module state.
import fontpulse from "./index.js";

export const { watchFonts, FontWatcher } = fontpulse;
export default fontpulse;
