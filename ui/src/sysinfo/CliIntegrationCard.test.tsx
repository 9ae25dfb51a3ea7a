import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { queryClientOptions } from "../shared/queryClient";
import { installFakeHost } from "../test/fakeHost";
import { CliIntegrationCard } from "./CliIntegrationCard";

function renderCard(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const fake = installFakeHost(async (name, args) => {
    const answer = answers[name];
    if (!answer) throw `unexpected ${name}`;
    return answer(args);
  });
  const client = new QueryClient({ defaultOptions: { queries: { ...queryClientOptions.defaultOptions.queries, retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <CliIntegrationCard />
    </QueryClientProvider>,
  );
  return fake;
}

const tools = [
  { name: "opencode", installed: false, path: null },
  { name: "aider", installed: true, path: "/usr/bin/aider" },
  { name: "cursor", installed: false, path: null },
  { name: "continue", installed: false, path: null },
];

describe("CliIntegrationCard", () => {
  it("writes a tool's file with the loaded model's display name and says where", async () => {
    const { host } = renderCard({
      server_get_endpoint: () => "http://localhost:1244",
      server_loaded_model: () => "Qwen3-8B-Q4_K_M.gguf",
      detect_cli_tools: () => tools,
      setup_aider: () => ({ path: "/home/u/.aider.conf.yml", backup_path: "/home/u/.aider.conf.yml.bak" }),
      setup_continue: () => ({ path: "/home/u/.continue/config.yaml", backup_path: "/home/u/.continue/config.yaml.bak" }),
      setup_opencode: () => {
        throw "Existing config is not a JSON object: /home/u/.config/opencode/opencode.json";
      },
    });
    expect(await screen.findByText("Setup opencode config")).toBeInTheDocument();
    const chips = screen.getAllByTestId("cli-tool");
    expect(chips.map((chip) => [chip.textContent, chip.dataset.installed])).toEqual([
      ["opencode", "false"],
      ["aider", "true"],
      ["cursor", "false"],
      ["continue", "false"],
    ]);

    fireEvent.click(screen.getByRole("tab", { name: "aider" }));
    fireEvent.click(await screen.findByRole("button", { name: "Configure aider with Qwen3-8B-Q4_K_M" }));
    expect(await screen.findByText("aider configured successfully")).toBeInTheDocument();
    expect(screen.getByText("/home/u/.aider.conf.yml")).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("previous file kept as /home/u/.aider.conf.yml.bak");
    expect(host.invoke).toHaveBeenCalledWith("setup_aider", { request: { endpoint: "http://localhost:1244", model: "Qwen3-8B-Q4_K_M" } });

    // Another tab clears the result.
    fireEvent.click(screen.getByRole("tab", { name: "Continue" }));
    expect(screen.queryByText("aider configured successfully")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Setup Continue config" }));
    expect(await screen.findByText("continue configured successfully")).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("previous file kept as /home/u/.continue/config.yaml.bak");

    fireEvent.click(screen.getByRole("tab", { name: "opencode" }));
    fireEvent.click(screen.getByRole("button", { name: "Setup opencode config" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Existing config is not a JSON object: /home/u/.config/opencode/opencode.json");
    expect(host.invoke).toHaveBeenCalledWith("setup_opencode", {
      request: { endpoint: "http://localhost:1244", model: "Qwen3-8B-Q4_K_M", scope: "global" },
    });

    // Tabs without a writer have no button.
    fireEvent.click(screen.getByRole("tab", { name: "Cursor" }));
    expect(screen.queryByRole("button", { name: /Setup|Configure/ })).toBeNull();
  });

  it("offers previews only while no model is loaded", async () => {
    renderCard({
      server_get_endpoint: () => {
        throw "not yet";
      },
      server_loaded_model: () => null,
      detect_cli_tools: () => tools,
    });
    expect(await screen.findByText("Load a model above to generate configs and enable 1-click setup.")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByTestId("cli-preview")).toHaveTextContent('"baseURL": "http://localhost:8080/v1"'));
    expect(screen.getByTestId("cli-preview")).toHaveTextContent("kestrune/<model-name>");
    expect(screen.queryByRole("button", { name: /Setup|Configure/ })).toBeNull();
  });

  describe("Copy", () => {
    const original = Object.getOwnPropertyDescriptor(navigator, "clipboard");
    afterEach(() => {
      if (original) Object.defineProperty(navigator, "clipboard", original);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    });

    it("copies the preview where the clipboard API is missing, and says so", async () => {
      Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
      let copied = "";
      document.execCommand = vi.fn((command: string) => {
        const area = document.activeElement as HTMLTextAreaElement;
        copied = command === "copy" ? area.value : "";
        return true;
      });
      renderCard({
        server_get_endpoint: () => "http://localhost:1244",
        server_loaded_model: () => null,
        detect_cli_tools: () => tools,
      });
      await waitFor(() => expect(screen.getByTestId("cli-preview")).toHaveTextContent("http://localhost:1244/v1"));
      fireEvent.click(screen.getByRole("button", { name: "Copy" }));
      expect(await screen.findByRole("button", { name: "Copied" })).toBeInTheDocument();
      expect(copied).toBe(screen.getByTestId("cli-preview").textContent);
    });
  });
});
