import { QueryClient } from "@tanstack/react-query";
import { renderToString } from "react-dom/server";
import { StaticRouter } from "react-router-dom";
import { queryClientOptions } from "../shared/queryClient";
import { AppFrame, AppProviders } from "./App";
import { applyStoredTheme } from "./theme";

/** Marks the start frame's outer box; React's first commit replaces the box, and so the mark goes. */
export const START_FRAME_ATTRIBUTE = "data-start-frame";

/**
 * The window as it first shows (the dashboard with nothing loaded yet) as markup. The build writes it into
 * index.html, so the page shows the app as soon as it is committed, before any script module has run.
 */
export function renderStartFrame(): string {
  return renderToString(
    // A box of its own that lays out nothing (display: contents), only there to carry the mark.
    <div {...{ [START_FRAME_ATTRIBUTE]: "" }} className="contents">
      <AppProviders client={new QueryClient(queryClientOptions)}>
        <StaticRouter location="/">
          <AppFrame />
        </StaticRouter>
      </AppProviders>
    </div>,
  );
}

/**
 * The classic script written right before the start frame: it applies the stored theme before any of the
 * frame's markup is parsed, since the view may paint what it has parsed before it reaches a later script.
 */
export function startThemeScript(): string {
  return `(${applyStoredTheme.toString()})();`;
}

/**
 * The classic script written right after the start frame: it takes the frame away when the page opens on
 * another route (React then draws that page).
 */
export function startRouteScript(): string {
  return `if(location.pathname!=="/")document.getElementById("root").replaceChildren();`;
}
