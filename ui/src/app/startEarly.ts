// Imported first by the entry, so that the first page's queries leave while the rest of the bundle is still
// being evaluated and long before React's first render.
import { queryClient } from "../shared/queryClient";
import { startFirstQueries } from "./dashboard/startQueries";

startFirstQueries(queryClient, window.location.pathname);
