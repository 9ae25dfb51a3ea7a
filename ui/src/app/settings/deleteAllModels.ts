import { errorText } from "../../shared/bridge";

export interface DeleteAllOutcome {
  deleted: number;
  /** The model that could not be deleted, where the batch stopped. */
  failed?: { name: string; error: string };
}

/** "Deleting 2 / 3..." */
export function deletingText(index: number, count: number): string {
  return `Deleting ${index} / ${count}...`;
}

/** What the page says when a batch stopped at a model. */
export function deleteAllFailureText(outcome: DeleteAllOutcome, count: number): string | null {
  if (!outcome.failed) return null;
  return `Could not delete ${outcome.failed.name}: ${outcome.failed.error}; ${outcome.deleted} of ${count} deleted`;
}

/**
 * Deletes the named models one after the other, each answer awaited before the next call, reporting
 * "Deleting i / n..." before each. Stops at the first failure; the models before it stay deleted.
 */
export async function deleteAllModels(
  names: readonly string[],
  deleteModel: (name: string) => Promise<unknown>,
  onProgress: (text: string) => void,
): Promise<DeleteAllOutcome> {
  onProgress(deletingText(0, names.length));
  for (let i = 0; i < names.length; i += 1) {
    onProgress(deletingText(i + 1, names.length));
    try {
      await deleteModel(names[i]);
    } catch (reason) {
      return { deleted: i, failed: { name: names[i], error: errorText(reason) } };
    }
  }
  return { deleted: names.length };
}
