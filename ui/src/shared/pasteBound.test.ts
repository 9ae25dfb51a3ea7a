import { describe, expect, it } from "vitest";
import { cutNote, cutToBytes, utf8Length } from "./pasteBound";

describe("cutToBytes", () => {
  // Room, text, the part kept (null: the whole text fits) and the text's length in characters.
  it.each([
    ["ASCII that fits", 10, "abcdefghij", null, 10],
    ["ASCII one byte over", 10, "abcdefghijk", "abcdefghij", 11],
    ["two-byte letters never split", 5, "ééé", "éé", 3],
    ["a three-byte letter kept whole or not at all", 4, "aあい", "aあ", 3],
    ["an emoji (a surrogate pair) never split", 5, "a😀😀", "a😀", 3],
    ["an emoji that does not fit at all", 3, "😀x", "", 2],
    ["a lone surrogate counts as three bytes", 3, "\ud800\ud800", "\ud800", 2],
    ["no room at all", 0, "x", "", 1],
  ])("%s", (_what, room, text, kept, characters) => {
    const cut = cutToBytes(text, room);
    if (kept === null) {
      expect(cut).toBeNull();
      expect(utf8Length(text)).toBeLessThanOrEqual(room);
    } else {
      expect(cut).toEqual({ kept, keptCharacters: [...kept].length, totalCharacters: characters });
      expect(utf8Length(kept)).toBeLessThanOrEqual(room);
    }
  });

  it("agrees with the encoder on the bytes of mixed text", () => {
    const text = "a é あ 😀 \u0301 ".repeat(1000);
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
    const room = 10_001;
    const kept = cutToBytes(text, room)!.kept;
    const bytes = new TextEncoder().encode(kept).length;
    expect(bytes).toBeLessThanOrEqual(room);
    // The next character would not have fitted.
    expect(bytes + new TextEncoder().encode([...text.slice(kept.length)][0]).length).toBeGreaterThan(room);
  });

  it("names both counts and the bound in its note", () => {
    expect(cutNote({ kept: "", keptCharacters: 8_388_608, totalCharacters: 20_971_520 })).toBe(
      `Pasted text cut to ${(8_388_608).toLocaleString()} of ${(20_971_520).toLocaleString()} characters: the message box takes at most 256 KiB.`,
    );
  });
});
