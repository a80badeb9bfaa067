import { ABOUT } from "./about";
import { useManifestSync } from "./useManifestSync";
import { useToolFields } from "./useToolFields";

type Fields = Record<string, unknown>;

// What one generator declares: its stored fields, how its manifest is built and read back,
// its examples and its Reset. `view` and `store` map the stored fields to the form the tool
// works on, where the two differ.
export interface GeneratorSpec<T extends Fields, F> {
  kind: keyof typeof ABOUT;
  yamlTitle?: string;
  // The field that names the object, and its box's label.
  nameField: keyof F & string;
  nameLabel: string;
  // The command helpers show before there is any YAML.
  helpersAlways?: boolean;
  toolKey: string;
  defaults: T;
  view?: (values: T) => F;
  store?: (patch: Partial<F>) => Partial<T>;
  build: (f: F) => unknown;
  read: (doc: unknown) => { fields: Partial<F> | null; error: string | null };
  parseDelay: number;
  examples: [string, Partial<F>][];
  // What every example starts from: the lists it does not name are emptied.
  exampleBase?: Partial<F>;
  reset: Partial<F>;
  resetText?: string;
  rebuildOnRelease?: boolean;
  parseErrorText?: (message: string) => string;
  initialText?: string;
}

// The form, its manifest kept in step, and the frame's Reset, examples and Wrap.
export function useGenerator<T extends Fields & { lineWrapping: boolean }, F>(
  spec: GeneratorSpec<T, F>,
) {
  const { values, setMany, loaded } = useToolFields(
    spec.toolKey,
    spec.defaults,
  );
  const f = spec.view ? spec.view(values) : (values as unknown as F);
  const patch = (p: Partial<F>) =>
    setMany(spec.store ? spec.store(p) : (p as unknown as Partial<T>));
  const set = <K extends keyof F>(key: K, value: F[K]) =>
    patch({ [key]: value } as unknown as Partial<F>);
  const sync = useManifestSync({
    build: () => spec.build(f),
    read: (doc) => {
      const r = spec.read(doc);
      if (r.fields) patch(r.fields);
      return r.error;
    },
    formKey: JSON.stringify({ ...values, lineWrapping: null }),
    parseDelay: spec.parseDelay,
    rebuildOnRelease: spec.rebuildOnRelease,
    enabled: loaded,
    parseErrorText: spec.parseErrorText,
    initialText: spec.initialText,
  });
  const frame = {
    kind: spec.kind,
    title: `${spec.kind} Helper`,
    yamlTitle: spec.yamlTitle ?? `${spec.kind} YAML`,
    ...ABOUT[spec.kind],
    fileName: String(f[spec.nameField]),
    showHelpers: spec.helpersAlways === true || sync.text !== "",
    sync,
    onReset: () => {
      patch(spec.reset);
      sync.release(spec.resetText ?? "");
    },
    examples: spec.examples.map(([label, v]): [string, () => void] => [
      label,
      () => {
        patch({ ...spec.exampleBase, ...v });
        sync.release();
      },
    ]),
    wrap: values.lineWrapping,
    onWrap: (w: boolean) => setMany({ lineWrapping: w } as Partial<T>),
  };
  // The Basic Configuration's name and namespace boxes.
  const names = {
    label: spec.nameLabel,
    name: String(f[spec.nameField]),
    namespace: String((f as Record<string, unknown>).namespace),
    onName: (v: string) => set(spec.nameField, v as F[keyof F & string]),
    onNamespace: (v: string) =>
      patch({ namespace: v } as unknown as Partial<F>),
  };
  return { f, set, patch, sync, frame, names };
}
