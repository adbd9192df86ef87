import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppLayout } from "./app/AppLayout";
// The interface and monospace fonts travel with the page: nothing is fetched
// from outside.
import "@fontsource-variable/inter";
import "@fontsource-variable/jetbrains-mono";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppLayout />
  </StrictMode>,
);
