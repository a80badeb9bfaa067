import { Info } from "lucide-react";
import { useMemo, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Input } from "../../lib/components/Input";
import { Popover } from "../../lib/components/Popover";
import { Select } from "../../lib/components/Select";
import { invoke } from "../../lib/ipc";
import { CHEAT_SECTIONS, COMMON_FLAGS, shownSections } from "./commands";

const REFERENCE_URL =
  "https://kubernetes.io/docs/reference/kubectl/quick-reference/";

export function KubectlCheatSheet() {
  const [search, setSearch] = useState("");
  const [section, setSection] = useState("all");
  const shown = useMemo(
    () => shownSections(search, section),
    [search, section],
  );
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-2">
        <h2 className="text-lg font-semibold">Quick Reference</h2>
        <Popover
          trigger={
            <button
              type="button"
              aria-label="Common Flags & Patterns"
              className="rounded p-1 text-muted-foreground hover:bg-muted"
            >
              <Info size={16} />
            </button>
          }
        >
          <div className="flex max-w-sm flex-col gap-2">
            <div className="font-semibold">Common Flags &amp; Patterns</div>
            <ul className="flex flex-col gap-1">
              {COMMON_FLAGS.map(([token, text]) => (
                <li key={token}>
                  <code className="rounded bg-muted px-1 font-mono text-xs">
                    {token}
                  </code>{" "}
                  - {text}
                </li>
              ))}
            </ul>
            <hr className="border-border" />
            <div>
              For complete documentation, visit:{" "}
              <a
                href={REFERENCE_URL}
                className="text-primary underline"
                onClick={(e) => {
                  e.preventDefault();
                  void invoke("plugin:opener|open_url", {
                    url: REFERENCE_URL,
                  }).catch(() => {});
                }}
              >
                kubectl Quick Reference
              </a>
            </div>
          </div>
        </Popover>
      </div>
      <div className="flex flex-wrap gap-2">
        <Input
          className="w-80"
          value={search}
          placeholder="Search commands or descriptions..."
          onChange={(e) => setSearch(e.target.value)}
        />
        <Select
          value={section}
          onValueChange={setSection}
          placeholder="Select Section"
          options={[
            { value: "all", label: "All Sections" },
            ...CHEAT_SECTIONS.map((s) => ({ value: s.title, label: s.title })),
          ]}
        />
      </div>
      {shown.length === 0 ? (
        <p className="text-muted-foreground">
          No commands found matching "{search}"
        </p>
      ) : (
        shown.map((s) => (
          <section key={s.title} className="flex flex-col gap-2">
            <h3 className="font-semibold">{s.title}</h3>
            {s.items.map((item) => (
              <div
                key={item.command}
                className="grid gap-2 rounded-md border border-border bg-card p-3 md:grid-cols-2"
              >
                <div className="flex min-w-0 items-start gap-1">
                  <CopyButton text={item.command} title="Copy command" />
                  <code className="min-w-0 select-text break-all font-mono text-xs">
                    {item.command}
                  </code>
                </div>
                <p className="text-sm text-muted-foreground">
                  {item.description}
                </p>
              </div>
            ))}
          </section>
        ))
      )}
    </div>
  );
}
