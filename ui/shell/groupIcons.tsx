import { Cloud, Code, Container, Globe, Server } from "lucide-react";
import type { ReactNode } from "react";
import type { ToolCategory } from "./catalog";

export const GROUP_ICONS: Record<ToolCategory, ReactNode> = {
  aws: <Server size={18} aria-hidden />,
  cloudflare: <Cloud size={18} aria-hidden />,
  kubernetes: <Container size={18} aria-hidden />,
  devtools: <Code size={18} aria-hidden />,
  webtools: <Globe size={18} aria-hidden />,
};
