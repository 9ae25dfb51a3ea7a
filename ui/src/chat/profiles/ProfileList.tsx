import { Button } from "../../shared/components/Button";
import { Card } from "../../shared/components/Card";
import { modelDisplayName } from "../../server/modelDisplayName";
import type { ModelProfile } from "./profiles";

export interface ProfileListProps {
  profiles: ModelProfile[];
  onNew: () => void;
  onAddStarters: () => void;
  onApply: (profile: ModelProfile) => void;
  onEdit: (profile: ModelProfile) => void;
  onDelete: (profile: ModelProfile) => void;
}

/** The stored profiles, each with Apply to Chat, Edit and Delete. */
export function ProfileList({ profiles, onNew, onAddStarters, onApply, onEdit, onDelete }: ProfileListProps) {
  return (
    <div className="space-y-4">
      <div className="flex items-center gap-2">
        <Button variant="primary" onClick={onNew}>
          + New Profile
        </Button>
        {profiles.length === 0 && <Button onClick={onAddStarters}>Add starter profiles</Button>}
      </div>
      {profiles.length === 0 ? (
        <Card>
          <p className="py-6 text-center text-sm text-text-muted">
            No profiles yet. Create one or add the starter profiles to get going.
          </p>
        </Card>
      ) : (
        <ul className="space-y-3">
          {profiles.map((profile) => (
            <li
              key={profile.id}
              data-testid="profile"
              className="flex items-start justify-between gap-4 rounded-xl border border-border bg-surface-alt px-5 py-4"
            >
              <div className="min-w-0 flex-1">
                <h3 className="truncate text-sm font-semibold text-text">{profile.name}</h3>
                <p className="mt-1 flex flex-wrap gap-x-4 gap-y-0.5 text-xs text-text-muted">
                  <span>Temp: {profile.temperature.toFixed(1)}</span>
                  <span>Ctx: {profile.contextLength.toLocaleString()}</span>
                  {profile.modelPattern && <span className="truncate">Model: {modelDisplayName(profile.modelPattern)}</span>}
                </p>
                {profile.systemPrompt && (
                  <p className="mt-2 truncate text-xs text-text-muted/90" title={profile.systemPrompt}>
                    {profile.systemPrompt}
                  </p>
                )}
              </div>
              <div className="flex shrink-0 items-center gap-1.5">
                <Button size="sm" variant="primary" onClick={() => onApply(profile)}>
                  Apply to Chat
                </Button>
                <Button size="sm" onClick={() => onEdit(profile)}>
                  Edit
                </Button>
                <Button size="sm" variant="danger" onClick={() => onDelete(profile)}>
                  Delete
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
