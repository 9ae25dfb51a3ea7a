import { type ComponentType, lazy, type ReactElement, type ReactNode, Suspense, useEffect, useRef } from "react";
import { Route, Routes } from "react-router-dom";
import { focusFirstControl, focusLost, topTrap } from "../shared/focus";
import { DashboardPage } from "./dashboard/DashboardPage";

interface PageRoute {
  path: string;
  element: ReactElement;
}

/**
 * A page whose code is fetched the first time its route is shown, so start-up only pays for the dashboard:
 *   element: lazyPage(() => import("../chat/ChatPage"), "ChatPage")
 */
export function lazyPage<K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K): ReactElement {
  const Page = lazy(async () => ({ default: (await load())[name] as ComponentType }));
  return <Page />;
}

/** The pages of the main area, by exact path. */
export const pageRoutes: PageRoute[] = [
  { path: "/", element: <DashboardPage /> },
  { path: "/chat", element: lazyPage(() => import("../chat/ChatPage"), "ChatPage") },
  { path: "/models", element: lazyPage(() => import("../server/models/ModelsPage"), "ModelsPage") },
  { path: "/mcp", element: lazyPage(() => import("../mcp/McpPage"), "McpPage") },
  { path: "/server", element: lazyPage(() => import("../server/LocalServerPage"), "LocalServerPage") },
  { path: "/console", element: lazyPage(() => import("../server/ConsolePage"), "ConsolePage") },
  { path: "/analytics", element: lazyPage(() => import("../server/analytics/AnalyticsPage"), "AnalyticsPage") },
  { path: "/profiles", element: lazyPage(() => import("../chat/profiles/ProfilesPage"), "ProfilesPage") },
  { path: "/multi-model", element: lazyPage(() => import("../server/multimodel/MultiModelPage"), "MultiModelPage") },
  { path: "/gateway", element: lazyPage(() => import("../server/gateway/ApiGatewayPage"), "ApiGatewayPage") },
  { path: "/rag", element: lazyPage(() => import("./settings/RagPage"), "RagPage") },
  { path: "/prompt-creator", element: lazyPage(() => import("../chat/profiles/PromptCreatorPage"), "PromptCreatorPage") },
  { path: "/settings", element: lazyPage(() => import("./settings/SettingsPage"), "SettingsPage") },
];

/** Whether a page was shown already in this load: the first one leaves the focus where the window put it. */
let pageShown = false;

/**
 * A page come in after another one takes the keys when the focus went with the page left (a shortcut pressed
 * in it, a control there that went): its first control, unless a dialog or the setup wizard is open.
 */
function PageArrival({ children }: { children: ReactNode }) {
  const arrived = useRef(false);
  useEffect(() => {
    if (arrived.current) return;
    arrived.current = true;
    const main = document.querySelector("main");
    const first = !pageShown;
    pageShown = true;
    if (first || !main || topTrap() || !(focusLost() || document.activeElement === main)) return;
    focusFirstControl(main);
  }, []);
  return children;
}

/** Route table of the main area; a path that matches none leaves it empty. */
export function AppRoutes() {
  return (
    <Routes>
      {pageRoutes.map((route) => (
        <Route
          key={route.path}
          path={route.path}
          element={
            <Suspense fallback={null}>
              <PageArrival>{route.element}</PageArrival>
            </Suspense>
          }
        />
      ))}
      <Route path="*" element={null} />
    </Routes>
  );
}
