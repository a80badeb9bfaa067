import { useQuery } from "@tanstack/react-query";
import { clsx } from "clsx";
import { Info, Shield } from "lucide-react";
import { useMemo, useState } from "react";
import { Button } from "../../../lib/components/Button";
import { Input } from "../../../lib/components/Input";
import { Tooltip } from "../../../lib/components/Tooltip";
import { CopyButton } from "../../../lib/CopyButton";
import { ExplorerPane, SplitScreen } from "../../../lib/explorer";
import type { GridColumns, SortState } from "../../../shell/kit";
import {
  FilterChip,
  NO_AUTOFILL,
  NoMatch,
  ToneBadge,
  useGridColumns,
} from "../../../shell/kit";
import { listSecurityGroups } from "../../services";
import type { AwsKeys } from "../../signer";
import { useTabState } from "../../tabs/AccountScope";
import { explorerScreen } from "../shared/ExplorerFrame";
import {
  ChoiceSelect,
  CountChip,
  Loading,
  NO_SORT,
  PaneNotice,
  RegionSelect,
  SelectedId,
} from "../shared/controls";
import { paneFilters, useChoice, usePaneSearch } from "../shared/filters";
import { Grid, IdLink, ListGrid } from "../shared/Grid";
import { ListPane } from "../shared/Panes";
import {
  exportCsv,
  useIdentity,
  useRegion,
  useReportFailure,
} from "../shared/hooks";
import { countLabel, unwrap } from "../shared/model";
import { TagsButton } from "../shared/TagsButton";
import { useListing } from "../shared/useListing";
import { GROUP_TABLE, RULE_COLUMNS } from "./columns";
import type { GroupRow, RuleRow } from "./model";
import {
  checkResult,
  CSV_HEADER,
  filterGroups,
  filterRules,
  groupCsvLines,
  groupRows,
  isCheckableAddress,
  ruleAllows,
  sortGroups,
  sortRules,
  vpcChoice,
} from "./model";

const CHECK_TIP =
  "Highlights the inbound rules whose CIDR contains this IPv4 address. Security-group and prefix-list sources are not resolved.";

export const SecurityGroupsScreen = explorerScreen(
  {
    namespace: "security-groups-explorer",
    toolName: "Security Groups",
    icon: Shield,
  },
  SecurityGroupsExplorer,
);

function SecurityGroupsExplorer({ keys }: { keys: AwsKeys }) {
  const identity = useIdentity();
  const [selected, setSelected] = useTabState<string | null>(
    "selected-security-group",
    null,
  );
  const [openOnly, setOpenOnly] = useTabState("show-open-all-only", false);
  const [ruleSort, setRuleSort] = useTabState<SortState>("rule-sort", NO_SORT);
  const [ipText, setIpText] = useState("");
  const [checked, setChecked] = useState("");
  const clearCheck = () => {
    setIpText("");
    setChecked("");
  };
  // Another region forgets the VPC chosen below, the open group and the address check.
  const [region, changeRegion] = useRegion(() => {
    vpc.set("");
    setSelected(null);
    clearCheck();
  });

  const query = useQuery({
    queryKey: ["/api/aws/security-groups", region],
    queryFn: async () => unwrap(await listSecurityGroups(keys, region)),
  });
  useReportFailure(query.error);
  const rows = useMemo(() => groupRows(query.data), [query.data]);
  const vpc = useChoice("sg-vpc-filter", vpcChoice, rows);
  const groups = useListing({
    query,
    rows,
    table: ["sg-sort", "security-groups-groups", GROUP_TABLE],
    search: ["security-group-filter", "ID, name, description, VPC…"],
    choice: vpc,
    filters: [openOnly],
    clear: () => setOpenOnly(false),
    keep: (rows, text, sort) =>
      sortGroups(filterGroups(rows, { vpc: vpc.value, openOnly, text }), sort),
  });
  const { all, shown } = groups;
  const openGroups = all.filter((g) => g.openCount > 0).length;
  const group = all.find((g) => g.id === selected) ?? null;

  const ruleGrid = useGridColumns(
    "security-groups-rules-ruleCols",
    RULE_COLUMNS,
  );
  const rules = usePaneSearch(
    "inbound-rules-filter",
    "Type, port, CIDR, group, description…",
    [checked],
    clearCheck,
  );

  const choose = (id: string | null) => {
    if (id !== selected) clearCheck();
    setSelected(id);
  };
  const ipUsable = isCheckableAddress(ipText);
  const runCheck = () => {
    if (ipUsable) setChecked(ipText.trim());
  };
  const matched = (r: RuleRow) => !!checked && ruleAllows(r, checked);
  const matchCount = group ? group.inbound.filter(matched).length : 0;

  const groupBody = () => (
    <ListGrid
      list={groups}
      loading="Loading security groups…"
      label="Security groups"
      rowKey={(g) => g.id}
      rowHeight={30}
      selectedId={selected}
      empty={`No security groups in ${region}.`}
      cells={(g: GroupRow) => [
        <span className="flex min-w-0 items-center gap-1.5">
          <span className="truncate">{g.name}</span>
          {g.openCount > 0 ? (
            <ToneBadge
              tone="rose"
              title={`${g.openCount} inbound rule(s) open to the internet (0.0.0.0/0 or ::/0)`}
            >
              {` open ${g.openCount}`}
            </ToneBadge>
          ) : null}
        </span>,
        <IdLink id={g.id} onClick={() => choose(g.id)} />,
        <span className="truncate">{g.nameTag || "—"}</span>,
        <span className="truncate font-mono text-xs">{g.vpcId || "—"}</span>,
        g.inCount,
        g.outCount,
        <span className="truncate" title={g.description}>
          {g.description}
        </span>,
        <TagsButton tags={g.tags} />,
      ]}
    />
  );

  const ruleBody = () => {
    if (!selected)
      return <PaneNotice>Click a group ID above to see its rules.</PaneNotice>;
    if (!group)
      return query.isPending ? (
        <Loading text="Loading…" />
      ) : (
        <PaneNotice>{`${selected} is not in ${region}.`}</PaneNotice>
      );
    // Both directions filter and sort alike; "no match" clears only the text.
    const section = {
      filter: rules.text,
      sort: ruleSort,
      setSort: setRuleSort,
      grid: ruleGrid,
      matched,
      clearFilter: () => rules.search.onChange(""),
    };
    return (
      <div className="min-h-0 flex-1 space-y-3 overflow-auto p-2">
        <RuleSection
          title="Inbound"
          peerLabel="Source"
          rows={group.inbound}
          {...section}
        />
        <RuleSection
          title="Outbound"
          peerLabel="Destination"
          rows={group.outbound}
          {...section}
        />
      </div>
    );
  };

  const account = identity.account;
  const top = (
    <ListPane
      title="Security groups"
      list={groups}
      before={<RegionSelect value={region} onChange={changeRegion} />}
      csv={{
        title: "Shown groups with all their rules",
        onClick: () =>
          void exportCsv(
            "security-groups",
            `${account || "account"}-${region}`,
            () => [CSV_HEADER, ...groupCsvLines(shown, account, region)],
          ),
      }}
      filterRow={
        <>
          <ChoiceSelect
            choice={vpc}
            words={{ title: "VPC", placeholder: "VPC", allLabel: "All VPCs" }}
          />
          <FilterChip
            label="Open to internet"
            tone="rose"
            count={query.data ? openGroups : undefined}
            on={openOnly}
            onClick={() => setOpenOnly(!openOnly)}
            title="Groups with an inbound rule from 0.0.0.0/0 or ::/0"
          />
        </>
      }
    >
      {groupBody()}
    </ListPane>
  );

  const bottom = (
    <ExplorerPane
      title="Rules"
      leading={
        selected ? (
          <SelectedId name={group?.name} id={selected}>
            {group && group.openCount > 0 ? (
              <ToneBadge tone="rose">open to internet</ToneBadge>
            ) : null}
          </SelectedId>
        ) : null
      }
      filters={paneFilters(rules, ruleSort, setRuleSort)}
      close={{ disabled: !selected, onClick: () => choose(null) }}
      search={rules.search}
      filterRow={
        <>
          <form
            className="flex items-center gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              runCheck();
            }}
          >
            <Input
              {...NO_AUTOFILL}
              aria-label="Check IP, e.g. 10.0.1.5"
              placeholder="Check IP, e.g. 10.0.1.5"
              value={ipText}
              aria-invalid={!ipUsable}
              onChange={(e) => {
                setIpText(e.target.value);
                setChecked("");
              }}
              className={clsx(
                "h-8 w-52",
                !ipUsable && "border-rose-500 focus:outline-rose-500",
              )}
            />
            <Button
              size="sm"
              variant="outline"
              type="submit"
              disabled={!ipUsable || ipText.trim() === ""}
            >
              Check
            </Button>
            <Tooltip content={CHECK_TIP}>
              <button
                type="button"
                aria-label={CHECK_TIP}
                className="text-muted-foreground"
              >
                <Info size={14} />
              </button>
            </Tooltip>
            {checked && group ? (
              <span
                role="status"
                className={clsx(
                  "whitespace-nowrap text-sm",
                  matchCount > 0
                    ? "text-emerald-700 dark:text-emerald-300"
                    : "text-rose-700 dark:text-rose-300",
                )}
              >
                {checkResult(matchCount, checked)}
              </span>
            ) : null}
          </form>
        </>
      }
    >
      {ruleBody()}
    </ExplorerPane>
  );

  return (
    <SplitScreen
      storageKey="security-groups-split"
      defaultPercent={42}
      top={top}
      bottom={bottom}
    />
  );
}

function RuleSection({
  title,
  peerLabel,
  rows,
  filter,
  sort,
  setSort,
  grid,
  matched,
  clearFilter,
}: {
  title: "Inbound" | "Outbound";
  peerLabel: string;
  rows: RuleRow[];
  filter: string;
  sort: SortState;
  setSort: (sort: SortState) => void;
  grid: GridColumns;
  matched: (row: RuleRow) => boolean;
  clearFilter: () => void;
}) {
  const shown = sortRules(filterRules(rows, filter), sort);
  return (
    <section aria-label={title} className="flex flex-col">
      <h3 className="mb-1 text-sm font-semibold">
        {title} <CountChip text={countLabel(true, shown.length, rows.length)} />
      </h3>
      {rows.length === 0 ? (
        <p className="px-2 py-3 text-sm text-muted-foreground">
          {`No ${title.toLowerCase()} rules.`}
        </p>
      ) : (
        <div className="flex max-h-[28rem] flex-col rounded-md border border-border">
          <Grid
            label={`${title} rules`}
            grid={grid}
            sort={sort}
            setSort={setSort}
            headers={[
              { label: "IP", k: "ipVersion" },
              { label: "Type", k: "type" },
              { label: "Protocol", k: "protocol" },
              { label: "Ports", k: "ports" },
              { label: peerLabel, k: "peer" },
              { label: "Description", k: "description" },
            ]}
            rows={shown}
            rowKey={(r) => r.key}
            rowHeight={32}
            rowClass={(r) =>
              matched(r)
                ? "bg-emerald-500/15 ring-1 ring-inset ring-emerald-500/50"
                : undefined
            }
            empty={
              shown.length === 0 ? (
                <NoMatch onRemove={clearFilter} />
              ) : undefined
            }
            cells={(r) => [
              r.ipVersion,
              <span className="truncate">{r.type}</span>,
              r.protocol,
              <span className="font-mono text-xs">{r.ports}</span>,
              <Peer rule={r} />,
              <span className="truncate" title={r.description}>
                {r.description || "—"}
              </span>,
            ]}
          />
        </div>
      )}
    </section>
  );
}

function Peer({ rule }: { rule: RuleRow }) {
  const text = rule.open ? (
    <ToneBadge tone="rose" title="Open to the internet">
      {rule.peer}
    </ToneBadge>
  ) : (
    <span
      className={clsx(
        "truncate font-mono text-xs",
        rule.peerKind === "sg" && "text-sky-700 dark:text-sky-300",
      )}
    >
      {rule.peer}
    </span>
  );
  return (
    <span className="flex min-w-0 items-center gap-1">
      {text}
      {rule.peerKind === "prefix-list" ? (
        <ToneBadge>prefix list</ToneBadge>
      ) : null}
      {rule.peerKind !== "none" ? (
        <CopyButton
          text={rule.peer}
          iconSize={12}
          title={`Copy ${rule.peer}`}
        />
      ) : null}
    </span>
  );
}
