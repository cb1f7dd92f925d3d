"use strict";
// The npm packages as they stand in the source tree are publishable as they are: each carries the
// project's licence and names it in the files it packs, the scoped ones are published as public
// packages (npm would make a scoped package private otherwise), and the READMEs give the commands
// that install them from `make npm`, with the paths where it writes them.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { describe, it } = require("node:test");

const source = path.resolve(__dirname, "../..");
const licence = fs.readFileSync(path.join(source, "LICENSE"), "utf8");
const manifest = (name) =>
  JSON.parse(fs.readFileSync(path.join(source, "packages/node", name, "package.json"), "utf8"));
const version = manifest("fontpulse").version;

describe("the packages in the source tree", () => {
  for (const name of ["fontpulse", "linux-x64", "win32-x64", "darwin-arm64", "darwin-x64"]) {
    it(`${name} packs the project's licence and declares it`, () => {
      const own = path.join(source, "packages/node", name, "LICENSE");
      assert.equal(fs.readFileSync(own, "utf8"), licence, `${own} is not the project's LICENSE`);
      assert.ok(manifest(name).files.includes("LICENSE"));
      assert.equal(manifest(name).license, "MIT");
    });
  }

  for (const name of ["linux-x64", "win32-x64", "darwin-arm64", "darwin-x64"]) {
    it(`@fontpulse/${name} is published as a public package`, () => {
      assert.equal(manifest(name).name, `@fontpulse/${name}`);
      assert.deepEqual(manifest(name).publishConfig, { access: "public" });
    });
  }
});

describe("the install commands of the READMEs", () => {
  for (const readme of ["README.md", "packages/node/fontpulse/README.md"]) {
    it(`${readme} says the package is not on the registry yet and gives make npm's tarballs`, () => {
      const text = fs.readFileSync(path.join(source, readme), "utf8");
      assert.match(text, /not on the npm registry yet/);
      // The first code block after that says how: make npm, then the main and one platform tarball.
      const block = text.slice(text.search(/not on the npm registry yet/)).match(/```sh\n([^]*?)```/);
      assert.ok(block, "no sh block after the notice");
      const commands = block[1];
      assert.match(commands, /^make npm\b/m);
      for (const tarball of [
        `build/npm/fontpulse-${version}.tgz`,
        `build/npm/linux-x64/fontpulse-linux-x64-${version}.tgz`,
        `build/npm/win32-x64/fontpulse-win32-x64-${version}.tgz`,
      ]) {
        assert.ok(commands.includes(tarball), `${tarball} not in\n${commands}`);
      }
      assert.doesNotMatch(text, /^npm install fontpulse$/m);
    });
  }
});
