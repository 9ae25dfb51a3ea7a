/**
 * For tests that stand in for the highlighting worker: the Markdown worker cannot be made, so Markdown is
 * parsed in the page at once, as where no worker can be made.
 */
export function refuseMarkdownWorker(url: string | URL) {
  if (String(url).includes("markdownWorker")) throw new Error("no Markdown worker in this test");
}
