import { ClipboardPaste } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Button } from "../../lib/components/Button";
import { extractCredentials } from "../credentials/extractKeys";
import type { Extraction } from "../credentials/extractKeys";

export type PastePanelProps = {
  variant: "sso-paste" | "extract";
  onExtraction: (extraction: Extraction | null) => void;
};

const SOURCE_LABELS = { json: "Parsed JSON", text: "Found key names", pattern: "Matched by shape" } as const;

const PLACEHOLDERS = {
  "sso-paste": 'export AWS_ACCESS_KEY_ID="ASIA…"\nexport AWS_SECRET_ACCESS_KEY="…"\nexport AWS_SESSION_TOKEN="…"\n\n[123456789012_Admin]\naws_access_key_id=ASIA…',
  extract: 'AWS_ACCESS_KEY_ID=AKIA…\nAWS_SECRET_ACCESS_KEY=…\n\n{"Credentials": {"AccessKeyId": "ASIA…", "SecretAccessKey": "…", "SessionToken": "…"}}\n\n{"roleCredentials": {"accessKeyId": "ASIA…", …}}',
};

export function PastePanel({ variant, onExtraction }: PastePanelProps) {
  const [text, setText] = useState("");
  const extraction = useMemo(() => (text.trim() ? extractCredentials(text) : null), [text]);
  useEffect(() => onExtraction(extraction), [extraction, onExtraction]);
  const missing = [
    extraction?.partial.accessKeyId ? null : "access key ID",
    extraction?.partial.secretAccessKey ? null : "secret access key",
  ].filter(Boolean);
  return (
    <div className="space-y-2 text-sm">
      <p className="text-xs text-muted-foreground">
        {variant === "sso-paste"
          ? "Credentials copied from the AWS access portal or a terminal."
          : "Free text or JSON: AWS_ACCESS_KEY_ID / accessKeyId / AccessKeyId, at any depth."}
      </p>
      <Button
        size="sm"
        variant="outline"
        onClick={() =>
          void navigator.clipboard
            .readText()
            .then(setText)
            .catch(() => undefined)
        }
      >
        <ClipboardPaste size={12} /> Paste
      </Button>
      <textarea
        aria-label={variant === "sso-paste" ? "Pasted SSO credentials" : "Text with credentials"}
        className="h-28 w-full rounded-md border border-border bg-background p-2 font-mono text-xs"
        placeholder={PLACEHOLDERS[variant]}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      {extraction ? (
        <div className="space-y-1 text-xs">
          <p className="font-medium">{extraction.credentials ? "Credentials found" : `No ${missing.join(" or ")} found`}</p>
          {extraction.source ? <p>{SOURCE_LABELS[extraction.source]}</p> : null}
          <div className="flex gap-1">
            {extraction.partial.sessionToken ? <span className="rounded bg-muted px-1">session token</span> : null}
            {extraction.partial.expiration ? <span className="rounded bg-muted px-1">expiration</span> : null}
          </div>
          {extraction.warnings.map((w) => (
            <p key={w} className="text-amber-600">
              {w}
            </p>
          ))}
        </div>
      ) : null}
    </div>
  );
}
