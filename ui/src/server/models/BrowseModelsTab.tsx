import { useInfiniteQuery, useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../shared/bridge";
import { Button } from "../../shared/components/Button";
import { Input } from "../../shared/components/Input";
import { useMinWidth, WindowedList } from "../../shared/components/WindowedList";
import { queryKeys } from "../../shared/queryKeys";
import { systemApi } from "../../sysinfo/systemApi";
import { registryApi } from "../registryApi";
import type { RegistryModel } from "../types";
import { HfModelCard } from "./HfModelCard";
import { type BrowseSort, registryPageSize, shownModels, sortOptions } from "./modelText";
import { gpuMemoryText } from "./VariantList";

/** A folded card's height and the space between rows of cards, in pixels. */
const CARD_HEIGHT = 130;
const CARD_GAP = 12;
/** From this window width on, the cards stand two to a row. */
const TWO_COLUMNS_FROM = 1024;

const modelKey = (model: RegistryModel) => model.repo_id;

/** How long the machine's memory counts as fresh on this tab. */
const MEMORY_FRESH_MS = 60_000;

/** The offset of the page after `pages`, or none when the last page was short. */
export function nextSearchOffset(lastPage: RegistryModel[], pages: RegistryModel[][]): number | undefined {
  if (lastPage.length < registryPageSize) return undefined;
  return pages.reduce((count, page) => count + page.length, 0);
}

/** Searches the hub for GGUF models, page after page as the list is scrolled. */
export function BrowseModelsTab() {
  const memory = useQuery({ queryKey: queryKeys.sysinfo.memory, queryFn: systemApi.getMemory, staleTime: MEMORY_FRESH_MS });
  const [text, setText] = useState("");
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<BrowseSort>("popular");
  const [toolUseOnly, setToolUseOnly] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const twoColumns = useMinWidth(TWO_COLUMNS_FROM);

  const search = useInfiniteQuery({
    queryKey: queryKeys.registry.search(query),
    queryFn: ({ pageParam }) => registryApi.search(query, pageParam),
    initialPageParam: 0,
    getNextPageParam: nextSearchOffset,
  });
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = search;

  const loaded = useMemo(() => search.data?.pages.flat() ?? [], [search.data]);
  const shown = useMemo(() => shownModels(loaded, sort, toolUseOnly), [loaded, sort, toolUseOnly]);
  const toggle = useCallback((repoId: string) => setExpanded((current) => (current === repoId ? null : repoId)), []);

  const submit = () => {
    setQuery(text);
    setExpanded(null);
  };

  // The marker after the list fetches the next page once a tenth of it shows; while it stays in view,
  // each finished page sets the watch up again and so fetches the one after. A new watch reports where the
  // marker is at once, so it is also set up again for every page that arrives: a request for a page may
  // end without one (for instance when a refresh of the loaded pages takes its place) while the marker
  // never leaves the view, and only a fresh watch then sees it still there.
  const marker = useRef<HTMLDivElement>(null);
  const showsList = !search.isPending && !search.isError && shown.length > 0;
  useEffect(() => {
    const element = marker.current;
    if (!element || !hasNextPage || isFetchingNextPage) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) void fetchNextPage();
      },
      { threshold: 0.1 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage, showsList, search.isFetching, loaded.length]);

  const memoryText = gpuMemoryText(memory.data);

  let body;
  if (search.isPending) body = <p className="py-10 text-center text-sm text-text-muted">Searching HuggingFace...</p>;
  else if (search.isError) {
    body = (
      <div className="rounded-xl border border-danger bg-danger/10 p-4 text-sm">
        <p className="font-medium text-danger">Failed to fetch models. Make sure you have an internet connection.</p>
        <p className="mt-1 break-words text-xs text-text-muted">{errorText(search.error)}</p>
      </div>
    );
  } else if (shown.length > 0) {
    body = (
      <>
        <WindowedList
          items={shown}
          itemKey={modelKey}
          columns={twoColumns ? 2 : 1}
          estimateSize={CARD_HEIGHT}
          gap={CARD_GAP}
          rowClassName="gap-3"
          reuseRows
          overscan={2}
          renderItem={(model) => (
            <HfModelCard model={model} expanded={expanded === model.repo_id} onToggle={toggle} memory={memory.data} />
          )}
        />
        <div ref={marker} data-testid="more-models" className="py-6 text-center text-xs text-text-muted">
          {isFetchingNextPage ? "Loading more models..." : hasNextPage ? "Scroll for more" : "No more models"}
        </div>
      </>
    );
  } else {
    body = (
      <p className="py-10 text-center text-sm text-text-muted">
        {query ? "No models found. Try a different search term." : "Search for GGUF models from HuggingFace."}
      </p>
    );
  }

  return (
    <div>
      {memoryText && (
        <div className="mb-3 flex justify-end">
          <span data-testid="gpu-memory" className="rounded-full border border-border bg-surface-alt px-2.5 py-1 text-[11px] text-text-muted">
            {memoryText}
          </span>
        </div>
      )}
      <form
        className="flex gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <Input
          value={text}
          onChange={(event) => setText(event.target.value)}
          placeholder="Search GGUF models... (e.g. llama, qwen, deepseek, mistral)"
        />
        <Button type="submit" variant="primary">
          Search
        </Button>
      </form>
      <div className="mt-3 flex flex-wrap items-center gap-3 text-xs text-text-muted">
        <label className="flex items-center gap-2">
          Sort by:
          <select
            value={sort}
            onChange={(event) => setSort(event.target.value as BrowseSort)}
            className="h-7 rounded-md border border-border bg-surface px-2 text-xs text-text focus:border-primary focus:outline-none"
          >
            {sortOptions.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          aria-pressed={toolUseOnly}
          onClick={() => setToolUseOnly((on) => !on)}
          className={`h-7 rounded-md border px-2.5 font-medium transition-colors ${
            toolUseOnly ? "border-primary bg-primary/15 text-primary" : "border-border bg-surface-alt text-text-muted hover:bg-surface-hover hover:text-text"
          }`}
        >
          Tool Use
        </button>
        {loaded.length > 0 && (
          <span data-testid="model-count" className="ml-auto tabular-nums">
            {shown.length}
            {toolUseOnly ? ` / ${loaded.length}` : ""} models
          </span>
        )}
      </div>
      <div className="mt-4">{body}</div>
    </div>
  );
}
