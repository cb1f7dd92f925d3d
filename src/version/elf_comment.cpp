// The version of this build, carried in the binary's .comment section beside the compilers' own
// notes (the assembler's .ident): `readelf -p .comment fontpulse` and `strings fontpulse` show
// "fontpulse VERSION". The monitor takes no arguments, so this is how a binary shipped on its own
// tells which it is; strip keeps the section.
asm(".ident \"fontpulse " FONTPULSE_VERSION "\"");
