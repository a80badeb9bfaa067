import type { ComponentProps, ReactNode } from "react";
import { ApplySaveTab, EnvTab, HelperTabs } from "./CommandHelpers";
import type { CaseFormat, EnvPrefix } from "./shellText";

// The settings both config tools keep for their Environment Variables tab.
export interface EnvSettings {
  caseFormat: CaseFormat;
  envVarPrefix: EnvPrefix;
}

// The config tools' helper tabs: Apply/Save first, the tool's own tabs, then the variables.
export function ConfigTabs({
  applySave,
  own,
  env,
  settings,
  onSettings,
}: {
  applySave: ComponentProps<typeof ApplySaveTab>;
  own: [string, ReactNode][];
  env: { entries: [string, string][]; empty: string; intro: string };
  settings: EnvSettings;
  onSettings: (patch: Partial<EnvSettings>) => void;
}) {
  return (
    <HelperTabs
      tabs={[
        ["Apply/Save", <ApplySaveTab key="apply" {...applySave} />],
        ...own,
        [
          "Environment Variables",
          <EnvTab
            key="env"
            {...env}
            caseFormat={settings.caseFormat}
            prefix={settings.envVarPrefix}
            onCase={(caseFormat) => onSettings({ caseFormat })}
            onPrefix={(envVarPrefix) => onSettings({ envVarPrefix })}
          />,
        ],
      ]}
    />
  );
}
