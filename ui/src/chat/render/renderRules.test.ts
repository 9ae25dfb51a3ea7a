import { describe, expect, it } from "vitest";
import { codeShape, filterAddress, imageLoads, opensExternally, REINDENT_MAX_CHARS, RUN_MAX_CHARS, runCuts, toolResultText } from "./renderRules";

describe("addresses from model output", () => {
  it.each([
    // address, kept by the filter, opened in the browser, loaded as an image
    ["https://example.com/a", true, true, false],
    ["HTTP://EXAMPLE.COM", true, true, false],
    ["mailto:me@example.com", true, true, false],
    ["irc://irc.example.net/chan", true, false, false],
    ["ircs://irc.example.net", true, false, false],
    ["xmpp:me@example.com", true, false, false],
    ["javascript:alert(1)", false, false, false],
    ["JavaScript:alert(1)", false, false, false],
    ["vbscript:x", false, false, false],
    ["data:text/html,<b>x</b>", false, false, false],
    ["data:image/svg+xml,%3Csvg%2F%3E", false, false, false],
    ["data:image/png;base64,iVBORw0KGgo=", false, false, false],
    ["DATA:image/gif;base64,R0lGOD", false, false, false],
    [" data:image/png;base64,iVBORw0KGgo=", false, false, false],
    ["file:///etc/passwd", false, false, false],
    ["tel:123", false, false, false],
    ["/assets/logo.png", true, false, true],
    ["notes/readme.md", true, false, true],
    ["a/b:c", true, false, true],
    ["?q=1:2", true, false, true],
    ["#section", true, false, true],
    ["//evil.example/x.png", true, false, false],
  ])("%s", (address, kept, opened, loaded) => {
    expect(filterAddress(address)).toBe(kept ? address : "");
    expect(opensExternally(address)).toBe(opened);
    expect(imageLoads(address)).toBe(loaded);
  });

  it("loads the app's own absolute addresses, never an inline data image", () => {
    expect(imageLoads("data:image/png;base64,iVBORw0KGgo=")).toBe(false);
    expect(imageLoads("kestrune://app/assets/logo.png")).toBe(true);
    expect(imageLoads("kestrune://other/x.png")).toBe(false);
    expect(imageLoads("")).toBe(false);
  });
});

describe("code blocks and inline code", () => {
  it.each([
    // class, text, has a source position -> block, language, code
    ["language-python", "print(1)\n", true, true, "python", "print(1)"],
    [undefined, "a\nb\n", true, true, null, "a\nb"],
    [undefined, "one line\n", true, false, null, "one line"],
    [undefined, "inline", true, false, null, "inline"],
    [undefined, "a\nb", false, false, null, "a\nb"],
    ["hljs language-ts", "x", false, true, "ts", "x"],
    [undefined, "two\n\n", true, true, null, "two\n"],
  ])("class %s, text %j, position %s", (className, text, position, block, language, code) => {
    expect(codeShape(className, text, position)).toEqual({ block, language, code });
  });
});

describe("tool results", () => {
  it.each([
    [null, null],
    ["", null],
    ['{"a":1}', { text: '{\n  "a": 1\n}', long: false }],
    ["not json", { text: "not json", long: false }],
    // Too long to re-indent at once: shown as it came.
    [`[${"1,".repeat(REINDENT_MAX_CHARS / 2)}1]`, { text: `[${"1,".repeat(REINDENT_MAX_CHARS / 2)}1]`, long: true }],
  ])("%j", (result, shown) => {
    const out = toolResultText(result);
    if (shown === null) expect(out).toBeNull();
    else expect(out).toMatchObject(shown);
  });

  it("cuts a result of 501 characters to 500 and leaves one of 500 whole", () => {
    expect(toolResultText("x".repeat(500))).toEqual({ text: "x".repeat(500), long: false, preview: "x".repeat(500) });
    expect(toolResultText("x".repeat(501))).toEqual({ text: "x".repeat(501), long: true, preview: "x".repeat(500) });
  });
});

describe("long runs of text cut into pieces", () => {
  const marked = "a\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308";
  it.each([
    // name, text, the longest piece allowed
    ["Latin and Hebrew alternating", "a\u05d0".repeat(4000), RUN_MAX_CHARS],
    ["Arabic and Latin alternating", "\u0645\u0631\u062d\u0628\u0627abc".repeat(1500), RUN_MAX_CHARS],
    ["CJK", "\u6587\u5b57".repeat(3000), RUN_MAX_CHARS],
    ["letters of eight marks", marked.repeat(1000), RUN_MAX_CHARS + marked.length],
    ["emoji of surrogate pairs", "\u{1f600}".repeat(3000), RUN_MAX_CHARS + 1],
    ["family emoji joined by joiners", "\u{1f468}\u200d\u{1f469}\u200d\u{1f467}".repeat(500), RUN_MAX_CHARS + 8],
    ["one letter carrying 5,000 marks", `a${"\u0301".repeat(5000)}`, 4 * RUN_MAX_CHARS],
    ["a long run after words", `a few words then ${"x".repeat(1000)}`, RUN_MAX_CHARS],
  ])("%s", (_, text, longest) => {
    const cuts = runCuts(text);
    const pieces = [0, ...cuts].map((from, index) => text.slice(from, cuts[index] ?? text.length));
    expect(pieces.join("")).toBe(text);
    expect(cuts.length).toBeGreaterThan(0);
    for (const piece of pieces) {
      // The longest run laid out as one: what lies between spaces within a piece.
      expect(Math.max(...piece.split(/[ \t\r\n]/).map((run) => run.length))).toBeLessThanOrEqual(longest);
      // A piece never starts inside a surrogate pair.
      expect(piece.charCodeAt(0) >= 0xdc00 && piece.charCodeAt(0) <= 0xdfff).toBe(false);
    }
    // Only where a letter starts, unless a letter's marks run past any bound.
    if (longest < 4 * RUN_MAX_CHARS) for (const piece of pieces.slice(1)) expect(piece).toMatch(/^[^\p{M}\u200d]/u);
  });

  it.each([
    ["words of ordinary length", "The quick brown fox jumps over the lazy dog. ".repeat(200)],
    ["runs of exactly the limit between spaces and line feeds", `${"x".repeat(RUN_MAX_CHARS)} ${"y".repeat(RUN_MAX_CHARS)}\n${"z".repeat(RUN_MAX_CHARS)}`],
    ["an empty text", ""],
  ])("leaves %s whole", (_, text) => {
    expect(runCuts(text)).toEqual([]);
  });
});
