// The name and version of this build, carried in the binary as the ELF package note that Linux
// distributions stamp their binaries with: a note of owner "FDO" and type 0xcafe1a7e in the
// section .note.package, whose payload is a JSON object ending in a NUL byte. It is loaded with the
// program, so core dumps carry it too, and the strip of a distribution's packaging, which removes
// the .comment and .note sections, keeps it. `readelf --notes fontpulse` shows it. The monitor
// takes no arguments, so this is how a binary shipped on its own tells which it is.
asm(".pushsection .note.package, \"a\", @note\n"
    ".balign 4\n"
    ".long 2f - 1f\n"  // the size of the owner's name
    ".long 4f - 3f\n"  // the size of the payload, its NUL included
    ".long 0xcafe1a7e\n"
    "1: .asciz \"FDO\"\n"
    "2: .balign 4\n"
    "3: .asciz \"{\\\"type\\\":\\\"" FONTPULSE_PACKAGE_TYPE
    "\\\",\\\"name\\\":\\\"fontpulse\\\","
    "\\\"version\\\":\\\"" FONTPULSE_VERSION
    "\\\"}\"\n"
    "4: .balign 4\n"
    ".popsection\n");
