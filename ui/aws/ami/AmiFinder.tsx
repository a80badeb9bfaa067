import { useQuery } from "@tanstack/react-query";
import { Disc3, Download, Globe } from "lucide-react";
import { AwsErrorCard } from "../../lib/AwsErrorCard";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { saveTextWithDialog } from "../../lib/dialogs";
import { exportFileName, toCsv } from "../../lib/format";
import { toast } from "../../lib/toast";
import { EmptyState, ToneBadge } from "../../shell/kit";
import { getAmiImageDetails } from "../services";
import type { AwsKeys } from "../signer";
import { AccountTabsFrame } from "../tabs/AccountTabsFrame";
import { AmiCliPopover } from "./AmiCliPopover";
import { AmiDetailsSheet } from "./AmiDetailsSheet";
import { AmiGrid } from "./AmiGrid";
import { AmiToolbar } from "./AmiToolbar";
import { csvRows, isOptimizedOwner, MAX_IMAGES, regionOfKey } from "./model";
import type { AmiFinderModel } from "./useAmiFinder";
import { useAmiFinder } from "./useAmiFinder";
import { dropWorking } from "./workingState";

export function AmiFinder() {
  return (
    <AccountTabsFrame
      namespace="ami-finder"
      toolName="AMI Finder"
      icon={<Disc3 size={28} />}
      fillHeight
      onTabClosed={dropWorking}
    >
      {(keys) => <AmiFinderTab keys={keys} />}
    </AccountTabsFrame>
  );
}

async function exportCsv(finder: AmiFinderModel) {
  try {
    const saved = await saveTextWithDialog(
      exportFileName("ami", finder.region, "csv"),
      toCsv(csvRows(finder.working.results.images)),
      "csv",
      "CSV",
    );
    if (saved) toast({ title: "CSV saved" });
  } catch (error) {
    toast({
      title: "Export failed",
      description: error instanceof Error ? error.message : String(error),
      variant: "destructive",
    });
  }
}

function AmiFinderTab({ keys }: { keys: AwsKeys }) {
  const finder = useAmiFinder(keys);
  const { results } = finder.working;
  const inGrid = results.images.find((i) => i.ImageId === finder.selectedId);
  // After a reload the grid is gone but the open sheet is remembered: read that image again.
  const reread = useQuery({
    queryKey: ["getAmiImageDetails", finder.region, finder.selectedId],
    queryFn: async () => {
      const answer = await getAmiImageDetails(
        keys,
        finder.region,
        finder.selectedId ?? "",
      );
      if (answer.error) throw new Error(answer.error);
      return answer.data;
    },
    enabled: finder.selectedId !== null && !inGrid,
    retry: false,
  });
  const selected = inGrid ?? (finder.selectedId ? reread.data : null) ?? null;
  return (
    <div className="flex h-full min-h-0 flex-col">
      <AmiToolbar
        finder={finder}
        actions={
          <>
            <Button
              variant="outline"
              size="sm"
              disabled={results.images.length === 0}
              onClick={() => void exportCsv(finder)}
            >
              <Download size={14} /> CSV
            </Button>
            <AmiCliPopover
              mode={finder.mode}
              region={finder.region}
              ids={finder.parsedIds.ids}
              filters={finder.filters}
            />
          </>
        }
      />
      <StatusLine finder={finder} />
      <div className="min-h-0 flex-1 overflow-auto">
        <Body finder={finder} />
      </div>
      <Footer finder={finder} />
      <AmiDetailsSheet
        image={selected}
        onClose={() => finder.setSelectedId(null)}
      />
    </div>
  );
}

function StatusLine({ finder }: { finder: AmiFinderModel }) {
  const { results, scan } = finder.working;
  const region = regionOfKey(results.key, finder.region);
  const found = Object.entries(scan.found);
  const showScan = found.length === 0 && !scan.done;
  if (!finder.stale && results.notFound.length === 0) return null;
  return (
    <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-2">
      {finder.stale ? (
        <ToneBadge
          tone="amber"
          title="The results below are from the previous search"
        >
          Filters changed: search again to refresh
        </ToneBadge>
      ) : null}
      {results.notFound.length ? (
        <>
          <ToneBadge tone="rose">
            {`Not found in ${region}: ${results.notFound.join(", ")}`}
          </ToneBadge>
          {showScan ? (
            <Button
              variant="outline"
              size="sm"
              disabled={scan.running}
              onClick={() => void finder.scanOtherRegions()}
            >
              {scan.running ? <Spinner size={12} /> : <Globe size={12} />}
              Search other regions
            </Button>
          ) : null}
          {found.map(([r, ids]) => (
            <Button
              key={r}
              variant="outline"
              size="sm"
              title={`Switch to ${r} and look up ${ids.join(", ")}`}
              onClick={() => void finder.lookUpIn(r, ids)}
            >
              {`Found in ${r} (${ids.length}): look up there`}
            </Button>
          ))}
          {scan.done && found.length === 0 ? (
            <span className="text-xs text-muted-foreground">
              Not found in any other region this account can see.
            </span>
          ) : null}
          {scan.running && found.length > 0 ? <Spinner size={12} /> : null}
        </>
      ) : null}
    </div>
  );
}

function Body({ finder }: { finder: AmiFinderModel }) {
  const { results, loading, error } = finder.working;
  if (error)
    return (
      <div className="p-4">
        <AwsErrorCard error={error} />
      </div>
    );
  if (results.images.length === 0) {
    let message: string;
    if (loading === "search") {
      const optimized =
        finder.mode === "search" && isOptimizedOwner(finder.filters.owner);
      message = !optimized
        ? "Searching…"
        : finder.filters.owner === "aws-eks"
          ? "Resolving EKS optimized AMIs…"
          : "Resolving ECS optimized AMIs…";
    } else if (results.key === "") {
      message =
        finder.mode === "id"
          ? "Enter one or more AMI IDs and press Look up."
          : "Set the filters and press Search.";
    } else if (results.notFound.length === 0) {
      message = "No AMIs match. Try a broader name or another owner.";
    } else return null;
    return (
      <EmptyState>
        <span role="status" className="text-sm text-muted-foreground">
          {message}
        </span>
      </EmptyState>
    );
  }
  return (
    <AmiGrid
      images={results.images}
      onOpen={finder.setSelectedId}
      onOwner={finder.searchOwner}
    />
  );
}

function Footer({ finder }: { finder: AmiFinderModel }) {
  const { results, loading, error } = finder.working;
  const count = results.images.length;
  if (error || count === 0) return null;
  if (count >= MAX_IMAGES)
    return (
      <div className="border-t border-border px-3 py-2 text-xs text-muted-foreground">
        {`Showing the first ${MAX_IMAGES}: narrow the search to see others.`}
      </div>
    );
  if (!results.nextToken) return null;
  return (
    <div className="flex items-center gap-2 border-t border-border px-3 py-2 text-xs text-muted-foreground">
      <span>{`${count} loaded`}</span>
      <Button
        variant="outline"
        size="sm"
        disabled={loading !== null}
        onClick={() => void finder.loadMore()}
      >
        {loading === "more" ? <Spinner size={12} /> : null}
        Load more
      </Button>
    </div>
  );
}
