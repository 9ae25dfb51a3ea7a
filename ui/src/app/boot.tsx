import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { suppressNativeContextMenu } from "../shared/contextMenu";
import { initTheme } from "./theme";

initTheme();
suppressNativeContextMenu();

// index.html holds the start frame drawn from these components when the front end was built; the first
// commit replaces it with the live tree.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
