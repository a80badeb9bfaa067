// Display helpers shared by the picker, the tab bar and the playground.

export function maskAccount(id: string): string {
  if (id.length <= 6) return id;
  return id.slice(0, 3) + "*".repeat(id.length - 6) + id.slice(-3);
}

export function maskUserId(userId: string): string {
  const part = userId.slice(userId.lastIndexOf("/") + 1);
  return part ? part[0] + "*".repeat(part.length - 1) : part;
}

export function maskArn(arn: string): string {
  const fields = arn.split(":");
  if (fields.length < 6) return arn;
  fields[4] = maskAccount(fields[4]);
  const resource = fields.slice(5).join(":");
  const slash = resource.indexOf("/");
  const shown = slash > 0 && resource.length > slash + 1 ? `${resource.slice(0, slash + 1)}${resource[slash + 1]}${"*".repeat(resource.length - slash - 2)}` : resource;
  return [...fields.slice(0, 5), shown].join(":");
}

export function identityKind(arn: string | undefined): string | null {
  if (!arn) return null;
  const resource = arn.split(":").slice(5).join(":");
  if (resource === "root") return "Root";
  if (resource.startsWith("user/")) return "IAM user";
  if (resource.startsWith("assumed-role/AWSReservedSSO_")) return "SSO role";
  if (resource.startsWith("assumed-role/")) return "Assumed role";
  if (resource.startsWith("federated-user/")) return "Federated user";
  return "Unknown";
}

export function keyKind(accessKeyId: string | undefined): { label: string; hint: string } | null {
  if (accessKeyId?.startsWith("ASIA")) return { label: "Temporary", hint: "ASIA… keys come from STS or SSO and need a session token" };
  if (accessKeyId?.startsWith("AKIA")) return { label: "Long-term", hint: "AKIA… keys belong to an IAM user and do not expire" };
  return null;
}

function span(minutes: number): string {
  if (minutes >= 1440) return `${Math.floor(minutes / 1440)}d ${Math.floor((minutes % 1440) / 60)}h`;
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  return `${minutes}m`;
}

export function expiryCountdown(expiration: string, now = Date.now()): string | null {
  const at = Date.parse(expiration);
  if (Number.isNaN(at)) return null;
  const minutes = Math.floor(Math.abs(at - now) / 60000);
  return at >= now ? `${span(minutes)} left` : `expired ${span(minutes)} ago`;
}

export function ageText(ms: number, now = Date.now()): string {
  const minutes = Math.round((now - ms) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)}h ago`;
  return `${Math.round(minutes / 1440)}d ago`;
}

export const COLOR_CLASSES: Record<string, string> = {
  blue: "bg-blue-500",
  emerald: "bg-emerald-500",
  violet: "bg-violet-500",
  pink: "bg-pink-500",
  amber: "bg-amber-500",
  teal: "bg-teal-500",
  rose: "bg-rose-500",
  sky: "bg-sky-500",
  indigo: "bg-indigo-500",
  slate: "bg-slate-500",
};
