import { useCallback, useState } from "react";
import { TabBar, type TabItem } from "../shared/components/TabBar";
import { BrowseServersTab } from "./BrowseServersTab";
import { McpHelpModal } from "./McpHelpModal";
import { type AddRequest, MyServersTab } from "./MyServersTab";
import { scrollViewProps, scrollViewRing } from "../shared/focus";

export const mcpTabs: TabItem[] = [
  { id: "my-servers", label: "My Servers" },
  { id: "browse", label: "Browse" },
];

/** The MCP page: the user's servers and the public registry. */
export function McpPage() {
  const [tab, setTab] = useState("my-servers");
  const [helpOpen, setHelpOpen] = useState(false);
  const [addRequest, setAddRequest] = useState<AddRequest | null>(null);

  // A registry server without a package: the user writes its command in the add form.
  const manualAdd = (name: string) => {
    setAddRequest((old) => ({ name, serial: (old?.serial ?? 0) + 1 }));
    setTab("my-servers");
  };
  // Used once: closing the form and coming back to My Servers later leaves it closed.
  const addRequestUsed = useCallback(() => setAddRequest(null), []);

  return (
    <div className="flex h-full flex-col">
      <header className="mx-auto flex w-full max-w-5xl items-center justify-between gap-6 px-8 pb-4 pt-7">
        <div className="flex items-center gap-2">
          <h1 className="text-xl font-semibold tracking-tight text-text">MCP</h1>
          <button
            type="button"
            title="What are MCP servers?"
            aria-label="What are MCP servers?"
            onClick={() => setHelpOpen(true)}
            className="flex h-5 w-5 items-center justify-center rounded-full border border-border text-[11px] font-semibold text-text-muted hover:border-primary hover:text-primary"
          >
            i
          </button>
        </div>
        <TabBar tabs={mcpTabs} active={tab} onChange={setTab} />
      </header>
      <div {...scrollViewProps("MCP servers")} data-key-scroll className={`min-h-0 flex-1 overflow-y-auto ${scrollViewRing}`}>
        <div className="mx-auto w-full max-w-5xl px-8 pb-12">
          {tab === "my-servers" ? <MyServersTab addRequest={addRequest} onAddRequestUsed={addRequestUsed} /> : <BrowseServersTab onManualAdd={manualAdd} />}
        </div>
      </div>
      {helpOpen && <McpHelpModal onClose={() => setHelpOpen(false)} />}
    </div>
  );
}
