import { clsx } from "clsx";
import { Download, Search } from "lucide-react";
import type { ReactNode } from "react";
import { AwsErrorCard } from "../../../lib/AwsErrorCard";
import { AWS_REGIONS } from "../../../lib/awsRegions";
import { Button } from "../../../lib/components/Button";
import { Input } from "../../../lib/components/Input";
import { Spinner } from "../../../lib/components/Spinner";
import type { BadgeTone } from "../../../shell/kit";
import {
  FILTER_ACTIVE_BORDER,
  NO_AUTOFILL,
  OptionSelect,
  ToneBadge,
} from "../../../shell/kit";

export function SearchBox({
  value,
  onChange,
  placeholder,
}: {
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
}) {
  return (
    <div className="relative w-72 max-w-full">
      <Search
        size={14}
        className="pointer-events-none absolute left-2.5 top-1/2 -translate-y-1/2 text-muted-foreground"
      />
      <Input
        {...NO_AUTOFILL}
        type="search"
        aria-label={placeholder}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className={clsx("h-8 pl-8", value.trim() && FILTER_ACTIVE_BORDER)}
      />
    </div>
  );
}

export function RegionSelect({
  value,
  onChange,
}: {
  value: string;
  onChange: (region: string) => void;
}) {
  return (
    <OptionSelect
      value={value}
      onChange={onChange}
      placeholder="Region"
      title="Region"
      options={AWS_REGIONS.map((r) => ({
        value: r.value,
        label: r.value,
        hint: r.label,
      }))}
    />
  );
}

export function CsvButton({
  onClick,
  disabled,
  running,
  title,
}: {
  onClick: () => void;
  disabled?: boolean;
  running?: boolean;
  title?: string;
}) {
  return (
    <Button
      size="sm"
      variant="outline"
      title={title}
      disabled={disabled || running}
      onClick={onClick}
    >
      {running ? <Spinner size={12} /> : <Download size={12} />} CSV
    </Button>
  );
}

export function CountChip({ text }: { text: string }) {
  return (
    <span className="rounded-full bg-muted px-2 text-xs tabular-nums text-muted-foreground">
      {text}
    </span>
  );
}

export function Fetching({ on }: { on: boolean }) {
  return on ? <Spinner size={12} /> : null;
}

// What a pane shows instead of its grid: the error card, a waiting line or a plain message.
export function PaneNotice({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-1 items-center justify-center gap-2 p-6 text-sm text-muted-foreground">
      {children}
    </div>
  );
}

export function PaneError({ error }: { error: unknown }) {
  return (
    <div className="p-3">
      <AwsErrorCard error={error} />
    </div>
  );
}

export function Loading({ text }: { text: string }) {
  return (
    <PaneNotice>
      <Spinner size={14} /> {text}
    </PaneNotice>
  );
}

export function StateBadge({
  state,
  tone,
}: {
  state: string;
  tone: BadgeTone;
}) {
  return state ? <ToneBadge tone={tone}>{state}</ToneBadge> : <span>—</span>;
}
