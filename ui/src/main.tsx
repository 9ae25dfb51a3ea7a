import "./app/startEarly";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "./index.css";
import { App } from "./app/App";
import { suppressNativeContextMenu } from "./app/contextMenu";
import { initTheme } from "./app/theme";

initTheme();
suppressNativeContextMenu();

// index.html holds the start frame drawn from these components when the front end was built; the first
// commit replaces it with the live tree.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
