import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { Page } from "../../shared/components/Page";
import { useLoadedModel, useLocalModels } from "../../server/hooks";
import { applyProfileToChat } from "./pendingProfileStore";
import { ProfileEditor } from "./ProfileEditor";
import { ProfileList } from "./ProfileList";
import {
  applyEdit,
  loadProfiles,
  makeProfile,
  saveProfiles,
  starterProfiles,
  type ModelProfile,
  type ProfileFields,
} from "./profiles";

/** The editor's subject: a stored profile, or a new one. */
type Editing = { profile: ModelProfile | null } | null;

/** Named sets of chat settings, applied to the chat with one click. */
export function ProfilesPage() {
  const [profiles, setProfiles] = useState(loadProfiles);
  const [editing, setEditing] = useState<Editing>(null);
  const models = useLocalModels();
  const loaded = useLoadedModel();
  const navigate = useNavigate();

  // Written back on every change and once on opening, so an unreadable value is replaced by the list shown.
  useEffect(() => saveProfiles(profiles), [profiles]);

  const save = (fields: ProfileFields) => {
    const subject = editing?.profile;
    setProfiles((list) => (subject ? applyEdit(list, subject.id, fields) : [...list, makeProfile(fields)]));
    setEditing(null);
  };

  return (
    <Page title="Model Profiles">
      {editing ? (
        <ProfileEditor profile={editing.profile} models={models.data ?? []} onSave={save} onCancel={() => setEditing(null)} />
      ) : (
        <ProfileList
          profiles={profiles}
          onNew={() => setEditing({ profile: null })}
          onAddStarters={() => setProfiles((list) => [...list, ...starterProfiles()])}
          onApply={(profile) => {
            applyProfileToChat(profile, loaded.data);
            navigate("/chat");
          }}
          onEdit={(profile) => setEditing({ profile })}
          onDelete={(profile) => setProfiles((list) => list.filter((p) => p.id !== profile.id))}
        />
      )}
    </Page>
  );
}
