import type { ComponentType } from "react";
import { AccessSection } from "./access/AccessSection";
import { ConfigurationSection } from "./configuration/ConfigurationSection";
import { NodesSection } from "./nodes/NodesSection";
import { StorageSection } from "./storage/StorageSection";

// The cluster viewer mounts the view of the chosen section from here, so a new section is one
// line in this table and never more code in the viewer.
// A view gets the kind chosen in its section's item bar ("" for a section without one).
export const SECTION_VIEWS: Partial<
  Record<string, ComponentType<{ item: string }>>
> = {
  nodes: NodesSection,
  storage: StorageSection,
  access: AccessSection,
  configuration: ConfigurationSection,
};
