import { useEffect, useMemo, useRef, useState } from "react";
import { useAwsSharedCredentials } from "../aws/credentials/AwsSharedCredentialsProvider";
import { AWS_REGIONS } from "../lib/awsRegions";
import { Select } from "../lib/components/Select";
import { Button } from "../lib/components/Button";
import { Dialog } from "../lib/components/Dialog";
import { Input } from "../lib/components/Input";
import { errorText, invoke } from "../lib/ipc";
import { usePersistentState } from "../lib/usePersistentState";
import type { ClusterTab, TabPick } from "./clusterModel";
import { tabIdentity } from "./clusterModel";
import { listEksClusters } from "./eks";

interface KubeContextList {
  contexts: { name: string; cluster: string }[];
  currentContext: string | null;
  source: string | null;
}

export function AddClustersDialog({
  open,
  onOpenChange,
  tabs,
  onAdd,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tabs: ClusterTab[];
  onAdd: (picks: TabPick[]) => void;
}) {
  const [source, setSource] = usePersistentState<string>(
    "add-source",
    "kubeconfig",
    "eks-viewer",
  );
  const [picks, setPicks] = useState<TabPick[]>([]);
  useEffect(() => {
    if (open) setPicks([]);
  }, [open]);
  const openIds = useMemo(() => new Set(tabs.map(tabIdentity)), [tabs]);
  const toggle = (pick: TabPick) => {
    const id = tabIdentity(pick);
    setPicks((p) =>
      p.some((x) => tabIdentity(x) === id)
        ? p.filter((x) => tabIdentity(x) !== id)
        : [...p, pick],
    );
  };
  const n = picks.length;
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Add clusters"
      description="Each cluster opens in its own tab and stays connected until you close it."
      className="w-[min(40rem,calc(100vw-2rem))]"
      footer={
        <div className="flex w-full items-center gap-2">
          {n > 0 ? (
            <span className="text-sm text-muted-foreground">{n} selected</span>
          ) : null}
          <span className="flex-1" />
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            disabled={n === 0}
            onClick={() => {
              onAdd(picks);
              onOpenChange(false);
            }}
          >
            {n === 1 ? "Open cluster" : `Open ${n} clusters`}
          </Button>
        </div>
      }
    >
      <div className="mb-3 flex gap-1" role="tablist">
        {[
          ["kubeconfig", "Kubeconfig"],
          ["eks", "AWS Credentials"],
        ].map(([id, label]) => (
          <Button
            key={id}
            size="sm"
            role="tab"
            aria-selected={source === id}
            variant={source === id ? "default" : "outline"}
            onClick={() => setSource(id)}
          >
            {label}
          </Button>
        ))}
      </div>
      {source === "eks" ? (
        <EksSource
          open={open}
          openIds={openIds}
          picks={picks}
          onToggle={toggle}
        />
      ) : (
        <KubeconfigSource
          open={open}
          openIds={openIds}
          picks={picks}
          onToggle={toggle}
        />
      )}
    </Dialog>
  );
}

function EksSource({
  open,
  openIds,
  picks,
  onToggle,
}: {
  open: boolean;
  openIds: Set<string>;
  picks: TabPick[];
  onToggle: (pick: TabPick) => void;
}) {
  const creds = useAwsSharedCredentials();
  const credsRef = useRef(creds);
  credsRef.current = creds;
  const [credential, setCredential] = usePersistentState<string>(
    "add-credential",
    "",
    "eks-viewer",
  );
  const [region, setRegion] = usePersistentState<string>(
    "add-region",
    "us-east-1",
    "eks-viewer",
  );
  const [names, setNames] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [nonce, setNonce] = useState(0);
  const known = creds.credentials.some((c) => c.id === credential);

  useEffect(() => {
    if (!open || !known) return;
    let cancelled = false;
    setNames(null);
    setError(null);
    credsRef.current
      .resolve(credential)
      .then((set) => listEksClusters(set.credentials, region))
      .then((list) => {
        if (!cancelled) setNames(list);
      })
      .catch((e: unknown) => {
        if (cancelled) return;
        setNames([]);
        setError(errorText(e));
      });
    return () => {
      cancelled = true;
    };
  }, [open, known, credential, region, nonce]);

  const pickedIds = new Set(picks.map(tabIdentity));
  return (
    <div className="flex flex-col gap-2 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <Select
          value={known ? credential : undefined}
          onValueChange={setCredential}
          placeholder="Choose AWS credentials"
          ariaLabel="AWS credentials"
          options={creds.credentials.map((c) => ({
            value: c.id,
            label: c.name,
          }))}
        />
        <Select
          value={region}
          onValueChange={setRegion}
          ariaLabel="Region"
          options={[...AWS_REGIONS]}
        />
        <Button
          size="sm"
          variant="outline"
          onClick={() => setNonce((x) => x + 1)}
        >
          Refresh
        </Button>
      </div>
      {!known ? (
        <p className="text-muted-foreground">
          {creds.credentials.length === 0
            ? "No AWS credentials yet. Add a credential set in an AWS tool first."
            : "Choose the AWS credentials to list clusters with."}
        </p>
      ) : (
        <>
          <h3 className="font-semibold">EKS clusters in {region}</h3>
          <div className="max-h-72 overflow-auto rounded border border-border">
            {names === null ? (
              <p className="p-3 text-muted-foreground">Listing clusters…</p>
            ) : error ? (
              <p className="p-3 text-red-600">{error}</p>
            ) : names.length === 0 ? (
              <p className="p-3 text-muted-foreground">
                No EKS clusters in this region.
              </p>
            ) : (
              <ul>
                {names.map((name) => {
                  const pick: TabPick = {
                    kind: "eks",
                    region,
                    clusterName: name,
                    credentialProfileId: credential,
                  };
                  const id = tabIdentity(pick);
                  const already = openIds.has(id);
                  return (
                    <li key={name}>
                      <label
                        className="flex items-center gap-2 px-3 py-1.5 hover:bg-muted"
                        title={already ? "Already open" : undefined}
                      >
                        <input
                          type="checkbox"
                          checked={already || pickedIds.has(id)}
                          disabled={already}
                          onChange={() => onToggle(pick)}
                        />
                        <span className="font-medium">{name}</span>
                        {already ? (
                          <span className="rounded bg-muted px-1 text-xs">
                            open
                          </span>
                        ) : null}
                      </label>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
        </>
      )}
    </div>
  );
}

async function chooseFile(): Promise<string | null> {
  const chosen = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { multiple: false, title: "Choose a kubeconfig file" },
  });
  return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
}

function KubeconfigSource({
  open,
  openIds,
  picks,
  onToggle,
}: {
  open: boolean;
  openIds: Set<string>;
  picks: TabPick[];
  onToggle: (pick: TabPick) => void;
}) {
  const [path, setPath] = usePersistentState<string>(
    "add-kubeconfig-path",
    "",
    "eks-viewer",
  );
  const [typing, setTyping] = useState<string | null>(null);
  const [list, setList] = useState<KubeContextList | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [nonce, setNonce] = useState(0);

  useEffect(() => {
    if (!open) return;
    let cancelled = false;
    setLoading(true);
    setError(null);
    invoke<KubeContextList>("k8s_list_kube_contexts", { path: path || null })
      .then((r) => {
        if (!cancelled) setList(r);
      })
      .catch((e: unknown) => {
        if (cancelled) return;
        setList(null);
        setError(errorText(e));
      })
      .finally(() => {
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [open, path, nonce]);

  const contexts = list?.contexts ?? [];
  const needle = filter.trim().toLowerCase();
  const shown = contexts.filter(
    (c) =>
      !needle ||
      c.name.toLowerCase().includes(needle) ||
      c.cluster.toLowerCase().includes(needle),
  );
  const pickedIds = new Set(picks.map(tabIdentity));

  return (
    <div className="flex flex-col gap-2 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <span
          className="min-w-0 flex-1 truncate font-mono text-xs"
          title={list?.source ?? path}
        >
          {list?.source ?? (path || "~/.kube/config")}
          {!path ? (
            <span className="ml-1 rounded bg-muted px-1 text-muted-foreground">
              default
            </span>
          ) : null}
        </span>
        <Button
          size="sm"
          variant="outline"
          onClick={() => {
            chooseFile()
              .then((p) => p && setPath(p))
              .catch(() => setTyping(path));
          }}
        >
          Choose file…
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={!path}
          onClick={() => setPath("")}
        >
          Use default
        </Button>
        <Button
          size="sm"
          variant="outline"
          onClick={() => setNonce((x) => x + 1)}
        >
          Refresh
        </Button>
      </div>
      {typing !== null ? (
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            setPath(typing.trim());
            setTyping(null);
          }}
        >
          <Input
            autoFocus
            aria-label="Kubeconfig file"
            placeholder="/path/to/kubeconfig"
            value={typing}
            onChange={(e) => setTyping(e.target.value)}
          />
          <Button size="sm" type="submit">
            Use file
          </Button>
        </form>
      ) : null}
      <Input
        value={filter}
        placeholder="Filter…"
        onChange={(e) => setFilter(e.target.value)}
      />
      <div className="max-h-72 overflow-auto rounded border border-border">
        {loading ? (
          <p className="p-3 text-muted-foreground">Reading kubeconfig…</p>
        ) : error ? (
          <p className="p-3 text-red-600">{error}</p>
        ) : contexts.length === 0 ? (
          <p className="p-3 text-muted-foreground">No contexts in this file.</p>
        ) : shown.length === 0 ? (
          <p className="p-3 text-muted-foreground">No contexts match.</p>
        ) : (
          <ul>
            {shown.map((c) => {
              const pick: TabPick = {
                kind: "kubeconfig",
                context: c.name,
                path: path || null,
                cluster: c.cluster,
              };
              const id = tabIdentity(pick);
              const already = openIds.has(id);
              return (
                <li key={c.name}>
                  <label
                    className="flex items-center gap-2 px-3 py-1.5 hover:bg-muted"
                    title={already ? "Already open" : undefined}
                  >
                    <input
                      type="checkbox"
                      checked={already || pickedIds.has(id)}
                      disabled={already}
                      onChange={() => onToggle(pick)}
                    />
                    <span className="font-medium">{c.name}</span>
                    {c.cluster !== c.name ? (
                      <span className="text-muted-foreground">
                        · {c.cluster}
                      </span>
                    ) : null}
                    {list?.currentContext === c.name ? (
                      <span className="rounded bg-muted px-1 text-xs">
                        current
                      </span>
                    ) : null}
                    {already ? (
                      <span className="rounded bg-muted px-1 text-xs">
                        open
                      </span>
                    ) : null}
                  </label>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
