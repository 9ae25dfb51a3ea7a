import { describe, expect, it } from "vitest";
import { codeShape, filterAddress, imageLoads, opensExternally, REINDENT_MAX_CHARS, toolResultText } from "./renderRules";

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

  it("loads inline data images and the app's own absolute addresses", () => {
    expect(imageLoads("data:image/png;base64,iVBORw0KGgo=")).toBe(true);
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
