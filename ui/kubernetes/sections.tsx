import type { ComponentType } from "react";
import { AccessSection } from "./access/AccessSection";
import { ConfigurationSection } from "./configuration/ConfigurationSection";
import { CrdSection } from "./crds/CrdSection";
import { HelmSection } from "./helm/HelmSection";
import { LogsSection } from "./logs/LogsSection";
import { NetworkSection } from "./network/NetworkSection";
import { NodesSection } from "./nodes/NodesSection";
import { StorageSection } from "./storage/StorageSection";
import { WorkloadsSection } from "./workloads/WorkloadsSection";
import type { SectionTarget } from "./sectionNav";

// The cluster viewer mounts the view of the chosen section from here, so a new section is one
// line in this table and never more code in the viewer.
export interface SectionProps {
  // The selected entry of the section's item bar ("" for sections without one).
  item: string;
  onItem: (item: string) => void;
  // An object another section asked this one to open; onTargetDone once it is open.
  target?: SectionTarget | null;
  onTargetDone?: () => void;
  // False while another section shows one that stays mounted (KEPT_MOUNTED).
  visible?: boolean;
}

// Sections that stay mounted, hidden, once shown in a cluster tab, so that what the user set up
// in them is there when they come back.
export const KEPT_MOUNTED: ReadonlySet<string> = new Set(["logs"]);

export const SECTION_VIEWS: Partial<
  Record<string, ComponentType<SectionProps>>
> = {
  nodes: NodesSection,
  workloads: WorkloadsSection,
  networking: NetworkSection,
  logs: LogsSection,
  storage: StorageSection,
  access: AccessSection,
  configuration: ConfigurationSection,
  helm: HelmSection,
  crds: CrdSection,
};
