import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../shared/components/Button";
import { StatusDot } from "../shared/components/StatusDot";

interface State {
  error: unknown;
  failed: boolean;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

/** Replaces the whole application with an error card when rendering fails. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Rendering failed:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const message = messageOf(this.state.error);
    return (
      <div className="flex h-full items-center justify-center bg-surface p-8 text-text">
        <div role="alert" className="w-full max-w-lg rounded-xl border border-border bg-surface-alt p-6 shadow-2xl shadow-black/30">
          <div className="flex items-center gap-2.5">
            <StatusDot tone="danger" className="h-2.5 w-2.5" />
            <h1 className="text-base font-semibold">Something went wrong</h1>
          </div>
          <p className="mt-2 text-sm text-text-muted">An unexpected error occurred. You can try reloading the page or resetting the view.</p>
          {message && (
            <pre className="mt-4 max-h-48 overflow-auto whitespace-pre-wrap break-words rounded-lg border border-border bg-surface p-3 font-mono text-xs text-danger">
              {message}
            </pre>
          )}
          <div className="mt-5 flex justify-end gap-2">
            <Button onClick={() => this.setState({ error: null, failed: false })}>Try Again</Button>
            <Button variant="primary" onClick={() => window.location.reload()}>
              Reload App
            </Button>
          </div>
        </div>
      </div>
    );
  }
}
