import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { initIpc } from "../lib/ipc";
import { createQueryClient } from "../lib/network";
import { App } from "./App";
import "./index.css";

initIpc();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App queryClient={createQueryClient()} />
    </StrictMode>,
  );
}
