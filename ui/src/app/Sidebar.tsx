import { NavLink } from "react-router-dom";
import { serverStatusLook, useServerStatus } from "../server/serverStatus";
import { appLogo } from "../shared/appLogo";
import { APP_NAME } from "../shared/appInfo";
import { Kbd } from "../shared/components/Kbd";
import { StatusDot } from "../shared/components/StatusDot";
import { NavIcon } from "./NavIcon";
import { navItems } from "./navItems";
import { themeStore } from "./theme";

function ServerStatus() {
  const status = serverStatusLook[useServerStatus().status];
  return (
    <div data-testid="server-status" data-tone={status.tone} title={status.text} className="mt-1 flex items-center gap-2 text-xs text-text-muted">
      <StatusDot tone={status.tone} pulse={status.pulse} />
      <span className="hidden truncate md:inline">{status.text}</span>
    </div>
  );
}

/** The sidebar; a narrow window folds it to its icons, each named by its tooltip. */
export function Sidebar() {
  const resolved = themeStore((state) => state.resolved);

  return (
    <aside className="flex h-full w-14 shrink-0 flex-col border-r border-border bg-surface-alt md:w-56">
      <div className="px-4 pb-4 pt-5">
        <div className="flex items-center gap-2.5">
          <img src={appLogo} alt="Kestrune" width={32} height={32} className="h-6 w-6 shrink-0 rounded-md" />
          <span className="hidden text-[15px] font-semibold tracking-tight text-text md:inline">{APP_NAME}</span>
        </div>
        <ServerStatus />
      </div>

      <nav aria-label="Main" className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        <ul className="space-y-0.5">
          {navItems.map((item) => (
            <li key={item.to}>
              <NavLink
                to={item.to}
                end
                title={item.label}
                className={({ isActive }) =>
                  `group flex h-8 items-center justify-center gap-2.5 rounded-md px-2.5 md:justify-start text-[13px] font-medium transition-colors ${
                    isActive ? "bg-primary text-white shadow-sm" : "text-text-muted hover:bg-surface-hover hover:text-text"
                  }`
                }
              >
                <NavIcon name={item.icon} />
                <span className="hidden min-w-0 flex-1 truncate md:block">{item.label}</span>
                {item.shortcut && (
                  <span className="hidden font-mono text-[11px] opacity-50 md:group-hover:inline" data-testid="nav-shortcut">
                    {item.shortcut}
                  </span>
                )}
              </NavLink>
            </li>
          ))}
        </ul>
      </nav>

      <div className="hidden items-center justify-between gap-2 border-t border-border px-4 py-3 text-[11px] text-text-muted md:flex">
        <span data-testid="theme-name">{resolved === "dark" ? "Dark" : "Light"} theme</span>
        <span className="flex items-center gap-1">
          Press <Kbd>?</Kbd> for help
        </span>
      </div>
    </aside>
  );
}
