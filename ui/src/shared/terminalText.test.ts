import { describe, expect, it } from "vitest";
import { stripTerminalCodes } from "./terminalText";

const E = "\u001b";

describe("stripTerminalCodes", () => {
  it.each([
    ["plain text stays as it is", "main: loading model", "main: loading model"],
    ["a colour and its reset", `${E}[31merror${E}[0m: bad tensor`, "error: bad tensor"],
    ["bold, 256 and true colours", `${E}[1;38;5;208mwarn${E}[38;2;1;2;3m!${E}[m`, "warn!"],
    ["cursor moves and line erases", `${E}[2K${E}[1Gprogress 50%${E}[?25l`, "progress 50%"],
    ["a window title ended by BEL", `${E}]0;llama-server\u0007ready`, "ready"],
    ["a link ended by ESC \\", `see ${E}]8;;https://example.com${E}\\docs${E}]8;;${E}\\ here`, "see docs here"],
    ["an unended title runs to the end", `done ${E}]2;title`, "done "],
    ["short escapes and a lone escape", `${E}(Ba${E}=b${E}`, "ab"],
    ["the one-byte CSI form", "\u009b32mok\u009b0m", "ok"],
    ["other text around escapes is kept whole", `é ${E}[0m中文 [brackets] ]`, "é 中文 [brackets] ]"],
  ])("%s", (_name, input, shown) => {
    expect(stripTerminalCodes(input)).toBe(shown);
  });
});
