/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The shell serves dist/ from its own URI scheme (kestrune://app/), answering
// index.html for any path that names no file, so the app uses absolute "/"
// asset paths and history-style routes. Everything it needs is bundled: the
// page makes no network request of its own at run time.
export default defineConfig({
  base: "/",
  plugins: [react()],
  server: {
    // The logo comes from the repository's icons/ folder.
    fs: { allow: [".", "../icons"] },
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2021",
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    restoreMocks: true,
    // Page tests render whole screens; a busy machine (CI with two cores) can take seconds for one.
    testTimeout: 30000,
  },
});
