import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useState,
} from "react";
import { openTargetOf } from "./related/related";

// One object another section should open, and on which of its tabs.
export interface SectionTarget {
  kind: string;
  namespace: string;
  name: string;
  tab?: string;
}

// A jump across sections: which section, which entry of its item bar, which object.
export interface SectionJump {
  section: string;
  item?: string;
  target?: SectionTarget;
}

const SectionJumpContext = createContext<(jump: SectionJump) => void>(
  () => undefined,
);

export const SectionJumpProvider = SectionJumpContext.Provider;

// Deep parts of a section (a flow card, a related object, a warning row) jump through this.
export function useSectionJump(): (jump: SectionJump) => void {
  return useContext(SectionJumpContext);
}

// The section's side: open a target of one of its kinds, and let the frame forget it. Call it
// after the effect that closes the open object on a new item, so the target stays open.
export function useTakeTarget<T extends SectionTarget>(
  target: SectionTarget | null | undefined,
  onTargetDone: (() => void) | undefined,
  kinds: readonly string[],
  open: (target: T) => void,
) {
  useEffect(() => {
    if (!target) return;
    if (kinds.includes(target.kind)) open(target as T);
    onTargetDone?.();
    // The kinds and the opener are fixed for a section.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target, onTargetDone]);
}

// A related object opens where the viewer lists its Kubernetes kind; other kinds go nowhere.
export function relatedJump(
  kind: string,
  namespace: string,
  name: string,
): SectionJump | null {
  const to = openTargetOf(kind);
  return to
    ? {
        section: to.section,
        item: to.item,
        target: { kind: to.item, namespace, name },
      }
    : null;
}

const NETWORK_KIND_IDS: Record<string, string> = {
  Service: "service",
  Ingress: "ingress",
  EndpointSlice: "endpointSlice",
  NetworkPolicy: "networkPolicy",
  Gateway: "gateway",
};

// A network object named by its Kubernetes kind (as events name it) in the networking section.
export function networkJump(
  kindName: string,
  namespace: string,
  name: string,
  tab?: string,
): SectionJump | null {
  const kind =
    NETWORK_KIND_IDS[kindName] ??
    (Object.values(NETWORK_KIND_IDS).includes(kindName) ? kindName : null);
  if (!kind) return null;
  return {
    section: "networking",
    item: kind,
    target: { kind, namespace, name, ...(tab ? { tab } : {}) },
  };
}

export function workloadJump(
  kind: string,
  namespace: string,
  name: string,
  tab?: string,
): SectionJump {
  return {
    section: "workloads",
    item: kind,
    target: { kind, namespace, name, ...(tab ? { tab } : {}) },
  };
}

// The frame's side: switches the section, sets its item once that item's stored value has
// loaded (so the load cannot overwrite it), and holds the target until the section takes it.
export function useSectionJumps({
  section,
  setSection,
  item,
  setItem,
  itemLoaded,
}: {
  section: string;
  setSection: (section: string) => void;
  item: string;
  setItem: (item: string) => void;
  itemLoaded: boolean;
}) {
  const [target, setTarget] = useState<{
    section: string;
    target: SectionTarget;
  } | null>(null);
  const [wanted, setWanted] = useState<{
    section: string;
    item: string;
  } | null>(null);

  useEffect(() => {
    if (!wanted || wanted.section !== section || !itemLoaded) return;
    if (item !== wanted.item) setItem(wanted.item);
    else setWanted(null);
  }, [wanted, section, item, itemLoaded, setItem]);

  const jump = useCallback(
    (j: SectionJump) => {
      setWanted(j.item ? { section: j.section, item: j.item } : null);
      setTarget(j.target ? { section: j.section, target: j.target } : null);
      setSection(j.section);
    },
    [setSection],
  );
  const chooseItem = useCallback(
    (next: string) => {
      setWanted(null);
      setItem(next);
    },
    [setItem],
  );
  const done = useCallback(() => setTarget(null), []);

  return {
    jump,
    // While the wanted item waits for storage, the section already sees it.
    item: wanted && wanted.section === section ? wanted.item : item,
    setItem: chooseItem,
    target: target && target.section === section ? target.target : null,
    done,
  };
}
