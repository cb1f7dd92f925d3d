"use strict";
// The packed npm packages, installed into scratch applications as their users would install them
// (`make npm-check`, after `make npm`, with FONTPULSE_NPM_DIR naming where it wrote). Each tarball carries the LICENSE and says "MIT". The
// package is loaded from CommonJS and as an ES module and watches a font change through each in a
// private fontconfig, with the binary of the platform package. Then the same without the platform
// package, which npm must take as optional: the binary comes from PATH. A stand-in binary that
// cannot start (status 127, as the dynamic loader without fontconfig's library) makes `ready`
// reject at once. Last, as on Windows: with process.platform standing in as "win32", the package
// picks fontpulse.exe of @fontpulse/win32-x64, which runs under Wine here, in a private prefix,
// until its start-up line.
// Each application runs in a process of its own, with a bare environment: this same file, with
// the name of what it is to check after `--as`.
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const { createRequire } = require("node:module");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");

// What an application does, in its own process, from its own directory: it loads "fontpulse"
// from there as the application's own code would.
const applications = {
  // One watch: ready, a font copied in, its change, close; the monitor must be gone afterwards.
  async watch(how, expected) {
    const fontpulse =
      how === "ES module"
        ? await import(pathToFileURL(path.resolve("fontpulse.mjs")))
        : createRequire(path.resolve("package.json"))("fontpulse");
    const watcher = fontpulse.watchFonts();
    const errors = [];
    watcher.on("error", (error) => errors.push(error.message));
    const deadline = setTimeout(() => {
      console.log(`${how}: nothing within 30 s; errors: ${errors.join("; ")}`);
      process.exit(1);
    }, 30000);
    await watcher.ready;
    assert.equal(watcher.binary, expected, `${how}: runs ${watcher.binary}, not ${expected}`);
    const changed = new Promise((resolve) => watcher.once("change", resolve));
    const fonts = path.join(process.env.CHECK_ROOT, "fonts");
    const staged = path.join(fonts, ".part");
    fs.copyFileSync(path.join(process.env.CHECK_FONTS, "DejaVuSerif.ttf"), staged);
    fs.renameSync(staged, path.join(fonts, `DejaVuSerif-${how}.ttf`));
    const { changedAt } = await changed;
    const pid = watcher.pid;
    await watcher.close();
    clearTimeout(deadline);
    assert.ok(!fs.existsSync(`/proc/${pid}`), `${how}: monitor ${pid} still runs after close()`);
    console.log(`${how}: ready, then a change at ${changedAt.toISOString()}`);
  },

  async "start-fails"() {
    const { watchFonts } = createRequire(path.resolve("package.json"))("fontpulse");
    const startedAt = Date.now();
    const watcher = watchFonts({
      env: { ...process.env, FONTPULSE_BINARY: process.env.CHECK_STANDIN },
    });
    // Only a watcher that neither rejects nor closes keeps the process alive long enough for this.
    setTimeout(() => {
      console.log("stand-in exiting 127: ready still pending after 30 s");
      process.exit(1);
    }, 30000).unref();
    const error = await watcher.ready.then(
      () => assert.fail("stand-in exiting 127: ready resolved"),
      (rejected) => rejected,
    );
    console.log(
      `stand-in exiting 127: ready rejected after ${Date.now() - startedAt} ms ` +
        `with ${error.code}, exitCode ${error.exitCode}, stderr ${JSON.stringify(error.stderr)}`,
    );
    assert.equal(error.code, "ERR_FONTPULSE_START");
    assert.equal(error.exitCode, 127);
  },

  // process.platform stands in as "win32" for the package, which reads it when it looks for its
  // binary and then names files as Windows does: here they are the Linux files of the same names.
  // The binary it picks is spawned through Wine.
  async win32() {
    Object.defineProperty(process, "platform", { value: "win32" });
    const linuxName = (file) => (typeof file === "string" ? file.replace(/\\/g, "/") : file);
    for (const name of ["accessSync", "statSync"]) {
      const real = fs[name];
      fs[name] = (file, ...rest) => real(linuxName(file), ...rest);
    }
    const childProcess = require("node:child_process");
    const spawn = childProcess.spawn;
    childProcess.spawn = (file, args, options) =>
      spawn(process.env.CHECK_WINE, [linuxName(file), ...args], options);
    const { watchFonts } = createRequire(path.resolve("package.json"))("fontpulse");
    const expected = path.resolve("node_modules/@fontpulse/win32-x64/bin/fontpulse.exe");
    const watcher = watchFonts();
    const errors = [];
    watcher.on("error", (error) => errors.push(error.message));
    const deadline = setTimeout(() => {
      console.log(`win32: no start-up line within 60 s; errors: ${errors.join("; ")}`);
      process.exit(1);
    }, 60000);
    await watcher.ready;
    await watcher.close();
    clearTimeout(deadline);
    const chosen = linuxName(watcher.binary);
    assert.equal(chosen, expected, `win32: runs ${watcher.binary}, not ${expected}`);
    console.log(`win32: chose ${chosen}, which started under Wine`);
  },
};

// Runs `command` and throws with what it wrote when it fails.
function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", ...options });
  if (result.status !== 0) {
    throw new Error(
      `${command} ${args.join(" ")} ended with ${result.status ?? result.signal}\n` +
        `${result.stdout ?? ""}${result.stderr ?? ""}`,
    );
  }
  return result.stdout;
}

// Runs application `name` of this file in `dir`, with exactly `env`, and shows what it printed.
function runApplication(dir, env, name, ...args) {
  const output = run(process.execPath, [__filename, "--as", name, ...args], { cwd: dir, env });
  process.stdout.write(output);
}

// The one tarball of `npmDir` whose name matches `pattern`.
function tarball(npmDir, pattern) {
  const found = fs.readdirSync(npmDir).filter((name) => pattern.test(name));
  assert.equal(found.length, 1, `${found.length} tarballs like ${pattern} in ${npmDir} (make npm)`);
  return path.join(npmDir, found[0]);
}

function checkInstalledPackages(npmDir) {
  const packages = [
    tarball(npmDir, /^fontpulse-\d.*\.tgz$/),
    tarball(path.join(npmDir, "linux-x64"), /^fontpulse-linux-x64-.*\.tgz$/),
    tarball(path.join(npmDir, "win32-x64"), /^fontpulse-win32-x64-.*\.tgz$/),
  ];
  for (const packed of packages) {
    const name = path.basename(packed);
    assert.match(run("tar", ["-tzf", packed]), /^package\/LICENSE$/m, `no LICENSE in ${name}`);
    const manifest = JSON.parse(run("tar", ["-xzOf", packed, "package/package.json"]));
    assert.equal(manifest.license, "MIT", `${name} does not say it is MIT-licensed`);
  }
  const [main, linux, win32] = packages;
  const fontsDir = "/usr/share/fonts/truetype/dejavu";
  const wine = "/usr/lib/wine/wine64";
  const wineserver = "/usr/lib/wine/wineserver64";
  assert.ok(fs.existsSync(wine), `no ${wine}, which runs fontpulse.exe (scripts/install-deps)`);

  const work = fs.mkdtempSync(path.join(os.tmpdir(), "fontpulse-npm-check-"));
  const prefix = ["sh", path.join(__dirname, "../../windows/wine_prefix.sh")];
  try {
    for (const dir of ["app", "app-alone", "app-win32", "bin", "fonts", "cache", "home"]) {
      fs.mkdirSync(path.join(work, dir));
    }
    for (const dir of ["xdg-config", "xdg-cache", "xdg-data"]) fs.mkdirSync(path.join(work, dir));
    fs.writeFileSync(
      path.join(work, "fonts.conf"),
      '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n' +
        `<fontconfig>\n  <dir>${work}/fonts</dir>\n  <cachedir>${work}/cache</cachedir>\n` +
        "</fontconfig>\n",
    );
    fs.copyFileSync(path.join(fontsDir, "DejaVuSans.ttf"), path.join(work, "fonts/DejaVuSans.ttf"));

    // Offline: the packages come from the tarballs, and nothing of the same names from a registry.
    const npmEnv = {
      ...process.env,
      NPM_CONFIG_UPDATE_NOTIFIER: "false",
      NPM_CONFIG_FUND: "false",
      NPM_CONFIG_AUDIT: "false",
    };
    const install = (app, ...args) => {
      const cwd = path.join(work, app);
      run("npm", ["init", "--yes"], { cwd, env: npmEnv });
      run("npm", ["install", "--offline", "--no-package-lock", ...args], { cwd, env: npmEnv });
    };
    install("app", main, linux);
    install("app-alone", main);
    assert.ok(
      !fs.existsSync(path.join(work, "app-alone/node_modules/@fontpulse")),
      "a platform package was installed without its tarball",
    );
    assert.ok(
      !fs.existsSync(path.join(work, "app/node_modules/@fontpulse/win32-x64")),
      "the package for Windows was installed on Linux",
    );
    // On Linux, npm installs the package for Windows only when forced to, and warns that it was.
    install("app-win32", "--force", main, win32);

    // The binary for PATH, as the platform package holds it; PATH holds no other.
    const bin = path.join(work, "bin");
    run("tar", ["-xzf", linux, "-C", bin, "--strip-components=2", "package/bin/fontpulse"]);
    fs.symlinkSync(process.execPath, path.join(bin, "node"));
    const standin = path.join(work, "standin");
    fs.writeFileSync(
      standin,
      "#!/bin/sh\n" +
        'echo "$0: error while loading shared libraries: libfontconfig.so.1: cannot open shared ' +
        'object file: No such file or directory" >&2\nexit 127\n',
      { mode: 0o755 },
    );
    // The ES module application imports the package as such code would, from its own directory.
    fs.writeFileSync(path.join(work, "app/fontpulse.mjs"), 'export * from "fontpulse";\n');

    const env = {
      PATH: bin,
      HOME: path.join(work, "home"),
      LANG: "C.UTF-8",
      FONTCONFIG_FILE: path.join(work, "fonts.conf"),
      FONTCONFIG_PATH: work,
      XDG_CONFIG_HOME: path.join(work, "xdg-config"),
      XDG_CACHE_HOME: path.join(work, "xdg-cache"),
      XDG_DATA_HOME: path.join(work, "xdg-data"),
      CHECK_ROOT: work,
      CHECK_FONTS: fontsDir,
      CHECK_STANDIN: standin,
    };
    const packaged = path.join(work, "app/node_modules/@fontpulse/linux-x64/bin/fontpulse");
    const app = path.join(work, "app");
    runApplication(app, env, "watch", "CommonJS", packaged);
    runApplication(app, env, "watch", "ES module", packaged);
    const alone = path.join(work, "app-alone");
    runApplication(alone, env, "watch", "from PATH", path.join(bin, "fontpulse"));
    runApplication(app, env, "start-fails");

    // As on Windows: Wine runs the binary the package chose, in the environment of a prefix made
    // for the purpose.
    const wineRun = path.join(work, "wine");
    run(prefix[0], [prefix[1], "setup", wineRun, wine, wineserver]);
    const wineEnv = Object.fromEntries(
      run(prefix[0], [prefix[1], "environment", wineRun])
        .split("\n")
        .filter((line) => line.includes("="))
        .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
    );
    runApplication(path.join(work, "app-win32"), { ...wineEnv, CHECK_WINE: wine }, "win32");
  } finally {
    spawnSync(prefix[0], [prefix[1], "cleanup", path.join(work, "wine"), wine, wineserver]);
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 100, retryDelay: 100 });
  }
  console.log(
    "npm packages: installed with and without the platform package, watched a change each way; " +
      "a binary that cannot start rejects ready",
  );
  console.log("the package for Windows chosen as on Windows and started");
}

const as = process.argv.indexOf("--as");
if (as >= 0) {
  const [name, ...args] = process.argv.slice(as + 1);
  applications[name](...args).catch((error) => {
    console.log(error.message);
    process.exit(1);
  });
} else {
  try {
    const npmDir = process.env.FONTPULSE_NPM_DIR;
    assert.ok(npmDir, "FONTPULSE_NPM_DIR must name the directory make npm wrote");
    checkInstalledPackages(path.resolve(npmDir));
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
