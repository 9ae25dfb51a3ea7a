/// <reference types="vitest/config" />
import path from "node:path";
import { pathToFileURL } from "node:url";
import { build, defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const root = path.dirname(new URL(import.meta.url).pathname);

/**
 * Writes the start frame (src/app/prerender.tsx: the same components, rendered to markup) into index.html's
 * #root, with the script that colours it. The components are built for Node beside node_modules, so their
 * own imports and assets resolve as in the page.
 */
function startFrame(): Plugin {
  return {
    name: "kestrune-start-frame",
    apply: (config, env) => env.command === "build" && !config.build?.ssr,
    transformIndexHtml: {
      order: "post",
      async handler(html) {
        const outDir = path.join(root, "node_modules/.start-frame");
        await build({
          configFile: false,
          root,
          base: "/",
          logLevel: "warn",
          plugins: [react(), startFrame()],
          build: {
            ssr: "src/app/prerender.tsx",
            outDir,
            emptyOutDir: true,
            rollupOptions: { output: { entryFileNames: "prerender.mjs" } },
          },
        });
        const frame = await import(`${pathToFileURL(path.join(outDir, "prerender.mjs")).href}?${Date.now()}`);
        const empty = '<div id="root"></div>';
        if (!html.includes(empty)) throw new Error(`index.html has no ${empty} for the start frame`);
        return html.replace(empty, `<div id="root">${frame.renderStartFrame()}</div><script>${frame.startFrameScript()}</script>`);
      },
    },
  };
}

// The shell serves dist/ from its own URI scheme (kestrune://app/), answering
// index.html for any path that names no file, so the app uses absolute "/"
// asset paths and history-style routes. Everything it needs is bundled: the
// page makes no network request of its own at run time.
export default defineConfig({
  base: "/",
  plugins: [react(), startFrame()],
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
