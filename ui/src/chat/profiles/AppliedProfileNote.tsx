import { modelDisplayName } from "../../server/modelDisplayName";
import { profileModelMismatch } from "./pendingProfileStore";
import type { ModelProfile } from "./profiles";

/** Says so in the chat header when the applied profile was made for another model than the loaded one. */
export function AppliedProfileNote({ profile, loadedModel }: { profile: ModelProfile | null; loadedModel: string | null | undefined }) {
  if (!profile || !profileModelMismatch(profile, loadedModel)) return null;
  return (
    <span data-testid="profile-note" className="truncate rounded-full border border-warning/40 bg-warning/10 px-2.5 py-0.5 text-xs text-warning">
      Profile made for {modelDisplayName(profile.modelPattern)}
    </span>
  );
}
