import type { ComponentType } from "react";
import { NodesSection } from "./nodes/NodesSection";
import { WorkloadsSection } from "./workloads/WorkloadsSection";

// The cluster viewer mounts the view of the chosen section from here, so a new section is one
// line in this table and never more code in the viewer.
export const SECTION_VIEWS: Partial<Record<string, ComponentType>> = {
  nodes: NodesSection,
  workloads: WorkloadsSection,
};
