import type { ReactNode } from "react";
import {
  Activity,
  Archive,
  ArrowLeftRight,
  BadgeCheck,
  Binary,
  Blend,
  BookOpen,
  Box,
  Boxes,
  Braces,
  Calculator,
  CalendarClock,
  CalendarDays,
  Clock,
  Cloud,
  Code,
  CodeXml,
  Cpu,
  Database,
  Dices,
  Diff,
  Disc,
  FileCode,
  FileJson,
  FileKey,
  FileText,
  FolderOpen,
  Gauge,
  Globe,
  HardDrive,
  Hash,
  Image,
  KeyRound,
  KeySquare,
  Layers,
  ListChecks,
  Lock,
  LockKeyhole,
  Mail,
  MapPin,
  MessagesSquare,
  MonitorPlay,
  Network,
  Palette,
  PenTool,
  Plug,
  Receipt,
  Rocket,
  Router,
  SearchCheck,
  Server,
  Share2,
  Shield,
  ShieldCheck,
  SquareTerminal,
  Star,
  Sun,
  Table,
  Terminal,
  Ticket,
  Timer,
  UserCog,
  Waypoints,
  Wind,
} from "lucide-react";

export type ToolCategory =
  "aws" | "kubernetes" | "devtools" | "webtools" | "cloudflare";

export interface ToolEntry {
  id: string;
  title: string;
  description: string;
  icon: ReactNode;
  category: ToolCategory;
}

const i = (Icon: typeof Server, size = 24) => <Icon size={size} aria-hidden />;

const aws = (
  id: string,
  title: string,
  description: string,
  icon: ReactNode,
): ToolEntry => ({
  id,
  title,
  description,
  icon,
  category: "aws",
});
const kube = (
  id: string,
  title: string,
  description: string,
  icon: ReactNode,
): ToolEntry => ({
  id,
  title,
  description,
  icon,
  category: "kubernetes",
});
const dev = (
  id: string,
  title: string,
  description: string,
  icon: ReactNode,
): ToolEntry => ({
  id,
  title,
  description,
  icon,
  category: "devtools",
});
const web = (
  id: string,
  title: string,
  description: string,
  icon: ReactNode,
): ToolEntry => ({
  id,
  title,
  description,
  icon,
  category: "webtools",
});
const cf = (
  id: string,
  title: string,
  description: string,
  icon: ReactNode,
): ToolEntry => ({
  id,
  title,
  description,
  icon,
  category: "cloudflare",
});

// The fixed catalogue, in catalogue order; every list the shell shows keeps this order.
export const toolCatalog: readonly ToolEntry[] = [
  dev(
    "random-generator",
    "Random Generator",
    "Generate random passwords, UUIDs, numbers and strings",
    i(Dices),
  ),
  dev(
    "daylight-saving-time",
    "Daylight Saving Time",
    "Compare time zones and see upcoming daylight saving changes",
    i(Sun),
  ),
  dev(
    "year-calendar",
    "Year Calendar",
    "A whole year at a glance with week numbers",
    i(CalendarDays),
  ),
  dev(
    "datetime-converter",
    "Date & Time Converter",
    "Convert between Unix timestamps, ISO 8601 and local times",
    i(CalendarClock),
  ),
  dev(
    "cidr-calculator",
    "CIDR Calculator",
    "Calculate network ranges, masks and host counts from CIDR blocks",
    i(Calculator),
  ),
  dev(
    "ip-cidr-checker",
    "IP in CIDR Checker",
    "Check whether IP addresses fall inside CIDR ranges",
    i(SearchCheck),
  ),
  dev(
    "ip-location",
    "IP Location",
    "Look up the location and network owner of an IP address",
    i(MapPin),
  ),
  dev(
    "json-formatter",
    "JSON Formatter",
    "Format, validate and minify JSON",
    i(Braces),
  ),
  dev(
    "xml-formatter",
    "XML Formatter",
    "Format, validate and minify XML",
    i(CodeXml),
  ),
  dev(
    "yaml-formatter",
    "YAML Formatter",
    "Format and validate YAML documents",
    i(FileText),
  ),
  dev(
    "json-yaml-converter",
    "JSON ↔ YAML Converter",
    "Convert between JSON and YAML",
    i(ArrowLeftRight),
  ),
  dev(
    "json-toon-converter",
    "JSON ↔ TOON Converter",
    "Convert between JSON and the compact TOON notation",
    i(FileJson),
  ),
  dev(
    "json-csv-converter",
    "JSON ↔ CSV Converter",
    "Convert between JSON arrays and CSV tables",
    i(Table),
  ),
  aws(
    "aws-credentials-playground",
    "Credentials Playground",
    "Test credentials, generate session tokens, and assume IAM roles",
    i(KeyRound),
  ),
  aws(
    "s3-file-manager",
    "AWS S3 Explorer",
    "Full-featured file management for AWS S3 buckets (upload, delete, move, rename, preview)",
    i(FolderOpen),
  ),
  aws(
    "ec2",
    "AWS EC2 Explorer",
    "View and manage EC2 instances and their details",
    i(Server),
  ),
  aws(
    "ami-finder",
    "AWS AMI Finder",
    "Search and browse Amazon Machine Images (AMIs) across regions, sorted by most recent first",
    i(Disc),
  ),
  aws(
    "ebs-viewer",
    "AWS Volumes & Snapshots",
    "Track EBS volumes and snapshots: find unattached volumes, volumes on stopped instances, orphaned snapshots and gp2 → gp3 savings, with live monthly cost",
    i(HardDrive),
  ),
  aws(
    "eks-viewer",
    "AWS EKS Viewer",
    "Live read-only view of an EKS/Kubernetes cluster — nodes with scheduled pod requests, plus container logs merged into one chronological timeline",
    i(Boxes),
  ),
  aws(
    "sqs",
    "AWS SQS Explorer",
    "Queues with live counts, DLQ health and Lambda triggers; poll, inspect, redrive and send messages",
    i(MessagesSquare),
  ),
  kube(
    "secrets",
    "K8s Secrets",
    "Convert between base64 and plain text Kubernetes secrets",
    i(Lock),
  ),
  kube(
    "cronjob",
    "K8s CronJob",
    "Generate Kubernetes CronJob configurations with schedule builder",
    i(Clock),
  ),
  kube(
    "configmap",
    "K8s ConfigMap",
    "Create Kubernetes ConfigMaps from literals or files",
    i(FileCode),
  ),
  kube(
    "deployment",
    "K8s Deployment",
    "Create Kubernetes Deployments with resources, probes, and env variables",
    i(Rocket),
  ),
  kube(
    "pod",
    "K8s Pod",
    "Create Kubernetes Pods with containers, volumes, and environment variables",
    i(Box),
  ),
  kube(
    "service",
    "K8s Service",
    "Generate Kubernetes Service configurations",
    i(Router),
  ),
  kube(
    "ingress",
    "K8s Ingress",
    "Generate Kubernetes Ingress configurations",
    i(Waypoints),
  ),
  kube(
    "kubectl-cheat-sheet",
    "kubectl Cheat Sheet",
    "Quick reference for common kubectl commands and flags",
    i(Terminal),
  ),
  aws(
    "aws-pricing",
    "AWS EC2 Instances Info",
    "Browse EC2, RDS, ElastiCache, OpenSearch, Redshift and MSK instance types offline; compare specs and live prices",
    i(Cpu),
  ),
  aws(
    "aws-billing",
    "AWS Billing",
    "View account spend, top services & regions, and budgets (Cost Explorer)",
    i(Receipt),
  ),
  aws(
    "vpc",
    "AWS VPC Browser",
    "Explore and analyze AWS VPC configurations",
    i(Network, 32),
  ),
  aws(
    "security-groups",
    "AWS Security Groups",
    "View and analyze AWS Security Groups with inbound and outbound rules",
    i(Shield),
  ),
  aws(
    "route53",
    "AWS Route53 DNS",
    "Explore DNS zones and records in AWS Route53",
    i(Globe),
  ),
  aws(
    "certificate-manager",
    "AWS Certificate Manager",
    "View and manage SSL/TLS certificates in AWS Certificate Manager",
    i(BadgeCheck),
  ),
  aws(
    "iam",
    "IAM Role & Policy Viewer",
    "Browse every IAM role, user, group and policy in your account with full trust and permissions documents",
    i(UserCog),
  ),
  aws(
    "iam-actions",
    "AWS IAM Actions",
    "Browse every IAM action, build and validate policies, and generate roles (works offline)",
    i(ListChecks),
  ),
  aws(
    "r2",
    "Cloudflare R2 Explorer",
    "Browse and manage Cloudflare R2 buckets and objects",
    i(Cloud),
  ),
  cf(
    "kv",
    "Workers KV",
    "Browse and edit Cloudflare Workers KV namespaces and keys",
    i(Archive),
  ),
  cf(
    "secrets-store",
    "Secrets Store",
    "Manage Cloudflare Secrets Store stores and secrets",
    i(LockKeyhole),
  ),
  cf(
    "browser-rendering",
    "Browser Rendering",
    "Render pages, screenshots and PDFs with Cloudflare Browser Rendering",
    i(MonitorPlay),
  ),
  cf(
    "d1",
    "D1 Database",
    "Query and browse Cloudflare D1 databases",
    i(Database),
  ),
  aws(
    "vpc-endpoints",
    "AWS VPC Endpoints",
    "Explore Gateway and Interface VPC endpoints",
    i(Plug),
  ),
  aws(
    "aws-favorites",
    "NEBRIX Favorite Items",
    "Starred VPCs, EC2 instances, certificates, Route 53 zones and VPC endpoints, with their saved details, across accounts",
    i(Star),
  ),
  dev(
    "sql-formatter",
    "SQL Formatter",
    "Format and beautify SQL queries",
    i(Database),
  ),
  dev(
    "shell-formatter",
    "Shell Formatter",
    "Format shell scripts",
    i(SquareTerminal),
  ),
  dev(
    "markdown-viewer",
    "Markdown Viewer",
    "Write Markdown and preview it side by side",
    i(BookOpen),
  ),
  dev(
    "base64-converter",
    "Base64 Converter",
    "Encode and decode Base64 text",
    i(Binary),
  ),
  dev(
    "connectivity-check",
    "Connectivity Check",
    "Test DNS lookups, ping and TCP connections to a host",
    i(Activity),
  ),
  dev(
    "process-ports",
    "Processes & Ports",
    "List running processes and listening ports",
    i(Layers),
  ),
  dev(
    "cert-ppk-decoder",
    "Certificate & Key Decoder",
    "Decode X.509 certificates, keys and PPK files",
    i(FileKey),
  ),
  dev(
    "jks-pkcs12-decoder",
    "JKS / PKCS#12 Decoder",
    "Inspect Java keystores and PKCS#12 bundles",
    i(KeySquare),
  ),
  dev(
    "cron-parser",
    "Cron Parser",
    "Explain cron expressions and list their next runs",
    i(Timer),
  ),
  dev(
    "token-counter",
    "Token Counter",
    "Count the tokens, words and characters of a text",
    i(Hash),
  ),
  dev(
    "smtp-test",
    "SMTP Test",
    "Check an SMTP server and send a test message",
    i(Mail),
  ),
  dev("html-editor", "HTML Editor", "Edit HTML and preview it live", i(Code)),
  dev("text-diff", "Text Diff", "Compare two texts line by line", i(Diff)),
  dev(
    "excalidraw-whiteboard",
    "Whiteboard",
    "Sketch diagrams on a hand-drawn whiteboard",
    i(PenTool),
  ),
  web(
    "base64-image-converter",
    "Base64 Image Converter",
    "Turn images into data URLs and back",
    i(Image),
  ),
  web(
    "website-analyzer",
    "Website Analyzer",
    "Inspect a website's response headers, redirects and timing",
    i(Gauge),
  ),
  web(
    "web-certificate-check",
    "Web Certificate Check",
    "Check a website's TLS certificate chain and expiry",
    i(ShieldCheck),
  ),
  web(
    "tailwind-colors",
    "Tailwind Colors",
    "Browse the Tailwind colour palette and copy values",
    i(Palette),
  ),
  web(
    "tailwind-gradients",
    "Tailwind Gradients",
    "Build Tailwind gradient classes with a live preview",
    i(Blend),
  ),
  web(
    "tailwind-css-common",
    "Tailwind CSS Reference",
    "Common Tailwind CSS classes at a glance",
    i(Wind),
  ),
  web(
    "jwt-debugger",
    "JWT Debugger",
    "Decode JSON Web Tokens and inspect their claims",
    i(Ticket),
  ),
  web(
    "og-checker",
    "OG Checker",
    "Preview a page's Open Graph and social sharing tags",
    i(Share2),
  ),
];

export const DISABLED_TOOL_IDS: readonly string[] = [
  "shell-formatter",
  "s3",
  "r2",
];
export const HIDDEN_CATEGORIES: readonly ToolCategory[] = [
  "devtools",
  "webtools",
];
export const DEFAULT_PINNED_TOOL_IDS: readonly string[] = [
  "random-generator",
  "cron-parser",
  "cidr-calculator",
  "base64-converter",
  "token-counter",
  "tailwind-colors",
  "og-checker",
  "json-formatter",
  "xml-formatter",
  "json-toon-converter",
  "kubectl-cheat-sheet",
  "datetime-converter",
];

// Groups the menus leave out; their tools open only through the open-tool event.
export function isMenuHidden(category: ToolCategory): boolean {
  return category === "cloudflare" || HIDDEN_CATEGORIES.includes(category);
}

export function isDisabled(id: string): boolean {
  return DISABLED_TOOL_IDS.includes(id);
}

export function findTool(id: string): ToolEntry | undefined {
  return toolCatalog.find((t) => t.id === id);
}

const HEADINGS: Record<string, string | null> = {
  "json-toon-converter": "JSON/TOON Converter",
  "daylight-saving-time": "Timezone & Daylight Saving Time",
  "smtp-test": "SMTP Test & Send",
  "og-checker": "Open Graph Checker",
  vpc: "VPC Browser",
  "security-groups": "Security Groups",
  route53: "Route53 DNS",
  "certificate-manager": "Certificate Manager",
  "vpc-endpoints": "VPC Endpoints",
  kv: "Cloudflare Workers KV",
  "secrets-store": "Cloudflare Secrets Store",
  "browser-rendering": "Cloudflare Browser Rendering",
  d1: "Cloudflare D1 Database",
  "aws-favorites": null,
  "excalidraw-whiteboard": null,
};

// The level-one heading above an open tool, or null when the screen stands alone.
export function toolHeading(tool: ToolEntry): string | null {
  if (tool.id in HEADINGS) return HEADINGS[tool.id];
  if (tool.category === "kubernetes" && tool.title.startsWith("K8s ")) {
    return `Kubernetes ${tool.title.slice(4)}`;
  }
  return tool.title;
}

export function matchesSearch(tool: ToolEntry, search: string): boolean {
  const needle = search.toLowerCase();
  return (
    tool.title.toLowerCase().includes(needle) ||
    tool.description.toLowerCase().includes(needle)
  );
}

// The home page's sections, in their fixed order, each with the tools it lists.
export const SECTIONS: readonly { category: ToolCategory; title: string }[] = [
  { category: "aws", title: "AWS Services" },
  { category: "cloudflare", title: "Cloudflare Services" },
  { category: "kubernetes", title: "Kubernetes" },
  { category: "devtools", title: "Dev Tools" },
  { category: "webtools", title: "Web Tools" },
];

export function homeSections(
  search: string,
): { category: ToolCategory; title: string; tools: ToolEntry[] }[] {
  const listed = toolCatalog.filter(
    (t) =>
      matchesSearch(t, search) &&
      !isMenuHidden(t.category) &&
      !isDisabled(t.id),
  );
  return SECTIONS.map((s) => ({
    ...s,
    tools: listed.filter((t) => t.category === s.category),
  })).filter((s) => s.tools.length > 0);
}

// What the home page and the sidebar say when a search matches no tool.
export const noToolMatch = (search: string) => `No tool matches "${search}".`;

export function sidebarLists(pinned: readonly string[], search: string) {
  const found = toolCatalog.filter((t) => matchesSearch(t, search));
  return {
    pinned: found.filter(
      (t) => pinned.includes(t.id) && !isMenuHidden(t.category),
    ),
    aws: found.filter(
      (t) =>
        t.category === "aws" && !pinned.includes(t.id) && !isDisabled(t.id),
    ),
    kubernetes: found.filter(
      (t) =>
        t.category === "kubernetes" &&
        !pinned.includes(t.id) &&
        !isDisabled(t.id),
    ),
  };
}

export function togglePinned(pinned: readonly string[], id: string): string[] {
  return pinned.includes(id) ? pinned.filter((p) => p !== id) : [...pinned, id];
}
