// Strings that a YAML writer easily gets wrong: each must read back as the same string, here and in
// kubectl (which reads YAML 1.1, where "yes", "on", "1_000" and "0b1" are no strings). The back
// end's KYAML tests read the same file.
import table from "../../tests/fixtures/kube/yaml_strings.json" with { type: "json" };

export const YAML_STRINGS: string[] = table;
