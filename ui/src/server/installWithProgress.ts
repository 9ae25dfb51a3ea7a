import { listenEvent } from "../shared/bridge";
import { installerApi } from "./installerApi";
import type { InstallProgress } from "./types";

/**
 * Installs llama-server, handing every `install-progress` event to `onProgress` while it runs (also
 * those of another installation running meanwhile). Listens before the install starts and stops once it
 * has answered. Resolves with the installed path; rejects with the command's error text.
 */
export async function installWithProgress(onProgress: (progress: InstallProgress) => void): Promise<string> {
  const unlisten = await listenEvent<InstallProgress>("install-progress", (event) => onProgress(event.payload));
  try {
    return await installerApi.install();
  } finally {
    unlisten();
  }
}
