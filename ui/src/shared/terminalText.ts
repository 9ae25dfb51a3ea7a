/**
 * Terminal control sequences in program output: colour and cursor commands (ESC [ ... final letter),
 * operating-system commands such as window titles or links (ESC ] ... BEL or ESC \), and the other short
 * escapes (ESC and one or two characters). The terminal acts on them; a log view would draw them as
 * stray glyphs.
 */
// Built from text so that the control characters are spelled out where they are read.
const ESC = "\\u001b";
const SEQUENCES = new RegExp(
  [
    `${ESC}\\[[0-?]*[ -/]*[@-~]`, // CSI: parameters, intermediates, final byte
    `${ESC}\\][^\\u0007\\u001b]*(?:\\u0007|${ESC}\\\\|$)`, // OSC, to BEL, ESC \ or the end of the line
    `${ESC}[ -/]*[0-~]`, // other escapes
    `${ESC}`, // a lone escape at the end
    "\\u009b[0-?]*[ -/]*[@-~]", // CSI as its one-byte form
  ].join("|"),
  "g",
);

/** `text` without terminal control sequences; text without an escape character comes back as it is. */
export function stripTerminalCodes(text: string): string {
  if (!text.includes("\u001b") && !text.includes("\u009b")) return text;
  return text.replace(SEQUENCES, "");
}
