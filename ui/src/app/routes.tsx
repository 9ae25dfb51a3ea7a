import { Route, Routes } from "react-router-dom";
import { StartPage } from "./StartPage";

/** Route table of the main area; a path that matches none leaves it empty. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<StartPage />} />
      <Route path="*" element={null} />
    </Routes>
  );
}
