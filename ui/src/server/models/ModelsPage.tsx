import { useState } from "react";
import { Page } from "../../shared/components/Page";
import { TabBar } from "../../shared/components/TabBar";
import { BrowseModelsTab } from "./BrowseModelsTab";
import { modelTabs } from "./modelText";
import { MyModelsTab } from "./MyModelsTab";

/** The model library: the local model files, and a search of the Hugging Face hub. */
export function ModelsPage() {
  const [tab, setTab] = useState(modelTabs[0].id);
  return (
    <Page title="Models" actions={<TabBar tabs={modelTabs} active={tab} onChange={setTab} />}>
      {tab === "browse" ? <BrowseModelsTab /> : <MyModelsTab />}
    </Page>
  );
}
