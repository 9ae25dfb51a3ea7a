import { installerApi } from "../server/installerApi";

/**
 * Returns a function that starts `install` on its first call only; later
 * calls do nothing. A failure is only written to the console.
 */
export function runOnce(install: () => Promise<unknown>): () => void {
  let started = false;
  return () => {
    if (started) return;
    started = true;
    install().catch((reason: unknown) => console.error("Auto-install/update failed:", reason));
  };
}

/** Brings llama-server up to the latest release, once per page load. */
export const installServerOnce = runOnce(() => installerApi.install());
