import type { Config } from "tailwindcss";

// Every colour goes through the theme variables in src/index.css, so the
// light theme only has to swap the variables. Opacity modifiers such as
// bg-primary/20 mix the colour with transparent.
const token = (name: string) =>
  `color-mix(in srgb, var(--theme-${name}) calc(<alpha-value> * 100%), transparent)`;

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        primary: { DEFAULT: token("primary"), hover: token("primary-hover") },
        surface: { DEFAULT: token("surface"), alt: token("surface-alt"), hover: token("surface-hover") },
        border: token("border"),
        text: { DEFAULT: token("text"), muted: token("text-muted") },
        success: token("success"),
        warning: token("warning"),
        danger: token("danger"),
      },
      fontFamily: {
        sans: ["Inter", "ui-sans-serif", "system-ui", "sans-serif"],
        mono: ["JetBrains Mono", "ui-monospace", "monospace"],
      },
    },
  },
  plugins: [],
} satisfies Config;
