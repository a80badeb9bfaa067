import { clsx } from "clsx";
import { RotateCcw, Search } from "lucide-react";
import type { KeyboardEvent } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Spinner } from "../../lib/components/Spinner";
import { AWS_REGIONS } from "../../lib/awsRegions";
import {
  ClearFiltersButton,
  FILTER_ACTIVE_BORDER,
  NO_AUTOFILL,
  OptionSelect,
  ToggleChip,
} from "../../shell/kit";
import { isKubernetesVersion } from "./cli";
import {
  ARCH_CHOICES,
  clearFiltersTitle,
  ECS_DISTROS,
  ECS_FLAVORS,
  EKS_DISTROS,
  EKS_FLAVORS,
  EKS_VERSIONS,
  isOptimizedOwner,
  OWNER_CHOICES,
  ownerName,
  PLATFORM_CHOICES,
  STATE_CHOICES,
} from "./model";
import type { AmiFinderModel } from "./useAmiFinder";

const OTHER_VERSION = "__other";
const REGION_OPTIONS = AWS_REGIONS.map((r) => ({
  value: r.value,
  label: r.value,
  hint: r.label,
}));

export type AmiToolbarProps = {
  finder: AmiFinderModel;
  actions: React.ReactNode;
};

export function AmiToolbar({ finder, actions }: AmiToolbarProps) {
  const { mode, filters, setFilters, working, parsedIds, differing } = finder;
  const loading = working.loading !== null;
  const optimized = mode === "search" && isOptimizedOwner(filters.owner);
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void finder.search();
    }
  };
  const idBlocked =
    mode === "id" &&
    (parsedIds.ids.length === 0 || parsedIds.invalid.length > 0);
  const searchLabel =
    mode === "id"
      ? `Look up${parsedIds.ids.length > 1 ? ` ${parsedIds.ids.length} AMIs` : ""}`
      : finder.nameIsIdList
        ? "Search by ID"
        : "Search";
  const owners = OWNER_CHOICES.some((o) => o.value === filters.owner)
    ? OWNER_CHOICES
    : [
        ...OWNER_CHOICES,
        {
          value: filters.owner,
          label: ownerName(filters.owner) ?? filters.owner,
        },
      ];
  const versionListed = EKS_VERSIONS.includes(filters.eksVersion);
  const manualVersion = filters.eksVersionManual || !versionListed;
  const differs = (field: string) => differing.some((f) => f === field);

  return (
    <div className="grid gap-2 border-b border-border p-3">
      <div className="flex flex-wrap items-center gap-2">
        <OptionSelect
          placeholder="Region"
          value={finder.region}
          onChange={finder.setRegion}
          options={REGION_OPTIONS}
        />
        <div
          role="group"
          aria-label="Find by"
          className="flex items-center gap-1"
        >
          <ToggleChip
            on={mode === "search"}
            onClick={() => finder.setMode("search")}
          >
            Search filters
          </ToggleChip>
          <ToggleChip on={mode === "id"} onClick={() => finder.setMode("id")}>
            AMI IDs
          </ToggleChip>
        </div>
        <span className="ml-auto flex flex-wrap items-center gap-2">
          <ClearFiltersButton
            count={differing.length}
            onClear={finder.clearDiffering}
            title={clearFiltersTitle(differing.length)}
          />
          <Button
            variant="ghost"
            size="sm"
            onClick={finder.reset}
            title="Filters to their defaults; results cleared"
          >
            <RotateCcw size={14} /> Reset
          </Button>
          {actions}
        </span>
      </div>

      {mode === "id" ? (
        <div className="grid gap-1">
          <div className="flex items-center gap-2">
            <Input
              aria-label="AMI IDs"
              {...NO_AUTOFILL}
              value={finder.idInput}
              placeholder="ami-0abc… or 0abc… (separate with spaces or commas)"
              onChange={(e) => finder.setIdInput(e.target.value)}
              onKeyDown={onEnter}
              className={clsx(
                "font-mono",
                parsedIds.invalid.length > 0 && "border-rose-500",
              )}
            />
            <Button
              onClick={() => void finder.search()}
              disabled={loading || idBlocked}
              className="shrink-0 whitespace-nowrap"
            >
              {loading ? <Spinner size={14} /> : <Search size={14} />}
              {searchLabel}
            </Button>
          </div>
          {parsedIds.invalid.length > 0 ? (
            <p className="text-xs text-rose-600 dark:text-rose-400">
              Not an AMI ID: {parsedIds.invalid.join(", ")}
            </p>
          ) : parsedIds.corrected.length > 0 ? (
            <p className="text-xs text-muted-foreground">
              Will look up {parsedIds.ids.join(", ")}
            </p>
          ) : null}
        </div>
      ) : (
        <div className="flex flex-wrap items-center gap-2">
          <div className="w-72">
            <Input
              aria-label="Name"
              {...NO_AUTOFILL}
              value={filters.namePattern}
              placeholder={
                optimized
                  ? "Optional name filter"
                  : "Name: al2023, ubuntu*24.04…"
              }
              onChange={(e) => setFilters({ namePattern: e.target.value })}
              onKeyDown={onEnter}
              className={clsx(differs("namePattern") && FILTER_ACTIVE_BORDER)}
            />
          </div>
          <OptionSelect
            placeholder="Owner"
            value={filters.owner}
            onChange={(owner) => setFilters({ owner })}
            options={owners}
          />
          <OptionSelect
            placeholder="Architecture"
            value={filters.architecture}
            onChange={(architecture) => setFilters({ architecture })}
            options={
              optimized
                ? ARCH_CHOICES.filter((c) => c.value !== "any")
                : ARCH_CHOICES
            }
            active={differs("architecture")}
          />
          {optimized ? null : (
            <>
              <OptionSelect
                placeholder="Platform"
                value={filters.platform}
                onChange={(platform) => setFilters({ platform })}
                options={PLATFORM_CHOICES}
                active={differs("platform")}
              />
              <OptionSelect
                placeholder="State"
                value={filters.state}
                onChange={(state) => setFilters({ state })}
                options={STATE_CHOICES}
                active={differs("state")}
              />
            </>
          )}
          {filters.owner === "aws-eks" ? (
            <>
              <OptionSelect
                placeholder="EKS distro"
                value={filters.eksDistro}
                onChange={(eksDistro) => setFilters({ eksDistro })}
                options={EKS_DISTROS}
              />
              {manualVersion ? (
                <>
                  <Input
                    aria-label="Kubernetes version"
                    {...NO_AUTOFILL}
                    value={filters.eksVersion}
                    placeholder="e.g. 1.37"
                    onChange={(e) =>
                      setFilters({ eksVersion: e.target.value.trim() })
                    }
                    onKeyDown={onEnter}
                    className={clsx(
                      "w-28 font-mono",
                      filters.eksVersion !== "" &&
                        !isKubernetesVersion(filters.eksVersion) &&
                        "border-rose-500",
                    )}
                  />
                  <Button
                    variant="outline"
                    size="sm"
                    onClick={() =>
                      setFilters({
                        eksVersionManual: false,
                        eksVersion: versionListed
                          ? filters.eksVersion
                          : EKS_VERSIONS[0],
                      })
                    }
                  >
                    Choose from the list
                  </Button>
                </>
              ) : (
                <OptionSelect
                  placeholder="Kubernetes version"
                  value={filters.eksVersion}
                  onChange={(v) =>
                    setFilters(
                      v === OTHER_VERSION
                        ? { eksVersionManual: true }
                        : { eksVersion: v },
                    )
                  }
                  options={[
                    ...EKS_VERSIONS.map((v) => ({
                      value: v,
                      label: `K8s ${v}`,
                    })),
                    { value: OTHER_VERSION, label: "Other version…" },
                  ]}
                />
              )}
              <OptionSelect
                placeholder="EKS flavour"
                value={filters.eksFlavor}
                onChange={(eksFlavor) => setFilters({ eksFlavor })}
                options={EKS_FLAVORS[filters.eksDistro] ?? []}
              />
            </>
          ) : null}
          {filters.owner === "aws-ecs" ? (
            <>
              <OptionSelect
                placeholder="ECS distro"
                value={filters.ecsDistro}
                onChange={(ecsDistro) => setFilters({ ecsDistro })}
                options={ECS_DISTROS}
              />
              <OptionSelect
                placeholder="ECS flavour"
                value={filters.ecsFlavor}
                onChange={(ecsFlavor) => setFilters({ ecsFlavor })}
                options={ECS_FLAVORS[filters.ecsDistro] ?? []}
              />
            </>
          ) : null}
          <Button
            onClick={() => void finder.search()}
            disabled={loading}
            className="shrink-0 whitespace-nowrap"
          >
            {loading ? <Spinner size={14} /> : <Search size={14} />}
            {searchLabel}
          </Button>
        </div>
      )}
    </div>
  );
}
