/// <reference types="vitest/config" />
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { build, defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const root = path.dirname(new URL(import.meta.url).pathname);

/** The Content-Security-Policy hash source of an inline script's text. */
function scriptHash(text: string): string {
  return `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
}

/**
 * Writes the start frame (src/app/prerender.tsx: the same components, rendered to markup) into index.html's
 * #root, after the script that colours it and before the one that drops it on another route, and lists the
 * hashes of index.html's inline scripts for the page's policy. The components are built for Node beside
 * node_modules, so their own imports and assets resolve as in the page.
 */
function startFrame(): Plugin {
  let distDir = "";
  return {
    name: "kestrune-start-frame",
    apply: (config, env) => env.command === "build" && !config.build?.ssr,
    configResolved(config) {
      distDir = path.resolve(config.root, config.build.outDir);
    },
    // The page's policy lets only the app's own script files run, and the inline scripts whose hashes the
    // shell finds in script-hashes.txt: those of index.html as written.
    writeBundle() {
      const html = fs.readFileSync(path.join(distDir, "index.html"), "utf8");
      const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => scriptHash(match[1]));
      fs.writeFileSync(path.join(distDir, "script-hashes.txt"), `${inline.join(" ")}\n`);
    },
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
        return html.replace(
          empty,
          `<script>${frame.startThemeScript()}</script><div id="root">${frame.renderStartFrame()}</div><script>${frame.startRouteScript()}</script>`,
        );
      },
    },
  };
}

/**
 * Workers are built for the worker environment: a package's "worker" build comes before its "browser" one,
 * which may reach for `document` as it loads (a worker has none, and would die before its first message).
 */
function workerConditions(): Plugin {
  return {
    name: "kestrune-worker-conditions",
    configResolved(config) {
      const client = config.environments.client;
      // The worker's own copy of the resolved options: the page's bundle keeps its conditions.
      (config as { environments: typeof config.environments }).environments = {
        ...config.environments,
        client: { ...client, resolve: { ...client.resolve, conditions: ["worker", ...client.resolve.conditions] } },
      };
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
  worker: { plugins: () => [workerConditions()] },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2021",
    chunkSizeWarningLimit: 1500,
    // Fonts stay files: the page's policy takes fonts only from the app's own addresses.
    assetsInlineLimit: (file) => (/\.(woff2?|ttf|otf)$/.test(file) ? false : undefined),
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
