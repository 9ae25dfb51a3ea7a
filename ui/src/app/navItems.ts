import { isMac } from "./shortcuts";

export type NavIconName =
  | "grid"
  | "chat"
  | "box"
  | "mcp"
  | "server"
  | "console"
  | "analytics"
  | "profiles"
  | "multimodel"
  | "gateway"
  | "rag"
  | "prompts"
  | "settings";

export interface NavItem {
  to: string;
  label: string;
  icon: NavIconName;
  shortcut?: string;
}

const hint = (digit: number) => `${isMac ? "⌘" : "^"}${digit}`;

/** The sidebar's entries, in display order. */
export const navItems: NavItem[] = [
  { to: "/", label: "Dashboard", icon: "grid", shortcut: hint(1) },
  { to: "/chat", label: "Chat", icon: "chat", shortcut: hint(2) },
  { to: "/models", label: "Models", icon: "box", shortcut: hint(3) },
  { to: "/mcp", label: "MCP", icon: "mcp", shortcut: hint(4) },
  { to: "/server", label: "Local Server", icon: "server", shortcut: hint(5) },
  { to: "/console", label: "Console", icon: "console" },
  { to: "/analytics", label: "Analytics", icon: "analytics" },
  { to: "/profiles", label: "Profiles", icon: "profiles" },
  { to: "/multi-model", label: "Multi-Model", icon: "multimodel" },
  { to: "/gateway", label: "API Gateway", icon: "gateway" },
  { to: "/rag", label: "RAG", icon: "rag" },
  { to: "/prompt-creator", label: "Prompts", icon: "prompts" },
  { to: "/settings", label: "Settings", icon: "settings" },
];
