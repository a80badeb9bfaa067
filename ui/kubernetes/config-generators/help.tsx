import { Lightbulb } from "lucide-react";
import type { ReactNode } from "react";
import { InfoPopover } from "../generators/InfoPopover";

const DOCS = "https://kubernetes.io/docs/concepts/configuration/";

// One help popover: a title, its paragraphs and lists, and the documentation link.
export function Help({
  title,
  docs,
  children,
}: {
  title: string;
  docs: string;
  children: ReactNode;
}) {
  return (
    <InfoPopover label={title} docs={docs}>
      <h4 className="font-semibold">{title}</h4>
      {children}
    </InfoPopover>
  );
}

function Sample({ lines }: { lines: string[] }) {
  return (
    <pre className="rounded bg-muted/40 p-1 font-mono text-xs">
      {lines.join("\n")}
    </pre>
  );
}

function Terms({ terms }: { terms: [string, string][] }) {
  return (
    <ul className="list-disc pl-4">
      {terms.map(([term, text]) => (
        <li key={term}>
          <strong>{term}</strong>
          {text}
        </li>
      ))}
    </ul>
  );
}

export function SecretHelp() {
  return (
    <Help title="Kubernetes Secret" docs={`${DOCS}secret/`}>
      <p>
        A Secret is an API object used to store sensitive data like passwords,
        tokens, and keys. Secrets are stored in the Kubernetes cluster and can
        be accessed by pods.
      </p>
      <p className="font-medium">stringData vs data:</p>
      <Terms
        terms={[
          [
            "stringData:",
            " Plain text values (Kubernetes auto-encodes to base64)",
          ],
          ["data:", " Base64 encoded values (you must encode manually)"],
        ]}
      />
      <Sample
        lines={["stringData:", "  username: admin", "  password: p@ssw0rd-123"]}
      />
      <Sample
        lines={[
          "data:",
          "  username: YWRtaW4=",
          "  password: cEBzc3cwcmQtMTIz",
        ]}
      />
      <p className="text-muted-foreground">
        <Lightbulb size={12} className="inline" aria-hidden />
        {
          " Use stringData for convenience, data for pre-encoded values or binary data."
        }
      </p>
    </Help>
  );
}

const CONFIGMAP_DOCS = `${DOCS}configmap/`;

export function ConfigMapHelp() {
  return (
    <Help title="Kubernetes ConfigMap" docs={CONFIGMAP_DOCS}>
      <p>
        A ConfigMap is an API object used to store non-confidential data in
        key-value pairs. ConfigMaps allow you to decouple configuration
        artifacts from image content to keep containerized applications
        portable.
      </p>
    </Help>
  );
}

export function MetadataHelp() {
  return (
    <Help title="ConfigMap Metadata" docs={CONFIGMAP_DOCS}>
      <p>
        Define the basic metadata for your ConfigMap including name and
        namespace. The name must be unique within the namespace.
      </p>
      <p className="font-medium">Name examples:</p>
      <Sample
        lines={[
          "app-config",
          "nginx-config",
          "database-config",
          "redis-config",
        ]}
      />
      <p className="text-muted-foreground">
        The namespace defaults to &quot;default&quot; when left empty.
      </p>
    </Help>
  );
}

export function DataHelp() {
  return (
    <Help title="ConfigMap Data" docs={CONFIGMAP_DOCS}>
      <p>
        Fields hold simple values; files hold multi-line content such as
        configuration files.
      </p>
      <p className="font-medium">Field examples:</p>
      <Sample lines={["LOG_LEVEL: info", "MAX_CONNECTIONS: 100"]} />
      <p className="font-medium">File examples:</p>
      <Sample lines={["nginx.conf", "application.properties"]} />
      <p className="text-muted-foreground">
        <Lightbulb size={12} className="inline" aria-hidden />
        {
          " File entries support multiline content and are mounted as files in containers."
        }
      </p>
    </Help>
  );
}
