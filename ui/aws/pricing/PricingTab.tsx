// One tab of the pricing tool: the catalogue browser above, the compare pane below, and the
// detail panel of the name last clicked in either.
import { useState } from "react";
import { SplitPanes } from "../../lib/explorer";
import { Panel } from "../../shell/kit";
import { usePersistentState } from "../../lib/usePersistentState";
import { entryName } from "./compare";
import { ComparePane } from "./ComparePane";
import type { DetailTarget } from "./DetailPanel";
import { DetailPanel } from "./DetailPanel";
import { Ec2Browser } from "./Ec2Browser";
import { ManagedBrowser } from "./ManagedBrowser";
import type { ManagedService } from "./prices";
import { NAMESPACE } from "./PricingCredentials";
import { RdsBrowser } from "./RdsBrowser";
import type { TabSpec } from "./tabs";
import type { CatalogInfo } from "./types";
import type { CatalogHandOver } from "./useCompareList";
import { useCompareList } from "./useCompareList";

export function PricingTab({
  tab,
  info,
}: {
  tab: TabSpec;
  info: CatalogInfo | undefined;
}) {
  const [region, setRegion] = usePersistentState(
    tab.keys.region,
    "us-east-1",
    NAMESPACE,
  );
  const [engine, setEngine] = usePersistentState(
    "rds-engine",
    "postgres",
    NAMESPACE,
  );
  const list = useCompareList(tab);
  const [target, setTarget] = useState<DetailTarget | null>(null);
  const tabEngine = tab.kind === "rds" ? engine : undefined;
  const compared = (name: string) =>
    list.entries.some(
      (e) =>
        entryName(e) === name &&
        e.region === region &&
        (tab.kind !== "rds" || e.engine === engine),
    );
  const browser = {
    region,
    onRegion: setRegion,
    info,
    onOpen: (name: string) => setTarget({ name, region, engine: tabEngine }),
    compared,
    onCompare: (name: string, row: CatalogHandOver) =>
      void list.add(name, region, tabEngine, row),
  };
  return (
    <>
      <SplitPanes
        storageKey={tab.keys.split}
        defaultPercent={42}
        gripLabel="Resize catalog and compare panes"
        keepTop
        keepBottom
        top={
          <Panel className="h-full">
            {tab.kind === "ec2" ? (
              <Ec2Browser {...browser} />
            ) : tab.kind === "rds" ? (
              <RdsBrowser {...browser} engine={engine} onEngine={setEngine} />
            ) : (
              <ManagedBrowser
                {...browser}
                service={tab.service as ManagedService}
              />
            )}
          </Panel>
        }
        bottom={
          <Panel className="h-full">
            <ComparePane
              tab={tab}
              list={list}
              region={region}
              engine={tabEngine}
              onOpen={(name, r, e) => setTarget({ name, region: r, engine: e })}
            />
          </Panel>
        }
      />
      {target ? (
        <DetailPanel
          key={`${target.name}@${target.region}`}
          tab={tab}
          target={target}
          info={info}
          list={list}
          onClose={() => setTarget(null)}
        />
      ) : null}
    </>
  );
}
