import type { ReactNode } from "react";

const DOCS = "https://kubernetes.io/docs/concepts/";

function About({ what, uses }: { what: string; uses: string[] }) {
  return (
    <>
      <p>{what}</p>
      <ul className="list-disc pl-4 text-muted-foreground">
        {uses.map((u) => (
          <li key={u}>{u}</li>
        ))}
      </ul>
    </>
  );
}

// The info popover of each generator's form card.
export const ABOUT: Record<
  "Deployment" | "Pod" | "CronJob" | "Service" | "Ingress",
  { about: ReactNode; docs: string }
> = {
  Deployment: {
    about: (
      <About
        what="A Deployment keeps a set of identical pods running and rolls out changes to them step by step."
        uses={[
          "A stateless web server with three replicas",
          "An API that rolls out a new image version",
          "A worker scaled up and down with load",
        ]}
      />
    ),
    docs: `${DOCS}workloads/controllers/deployment/`,
  },
  Pod: {
    about: (
      <About
        what="A Pod is the smallest deployable unit: one or more containers that share a network and storage."
        uses={[
          "A one-off debugging container",
          "An application with a log-collecting sidecar",
          "A quick test of an image",
        ]}
      />
    ),
    docs: `${DOCS}workloads/pods/`,
  },
  CronJob: {
    about: (
      <About
        what="A CronJob creates a Job on a repeating schedule, written in cron syntax."
        uses={[
          "A nightly database backup",
          "Cleaning up old files every hour",
          "Sending a report every Monday morning",
        ]}
      />
    ),
    docs: `${DOCS}workloads/controllers/cron-jobs/`,
  },
  Service: {
    about: (
      <About
        what="A Service gives a set of pods one stable address and spreads traffic over them."
        uses={[
          "ClusterIP: reach a backend from inside the cluster",
          "NodePort: open a port on every node",
          "LoadBalancer: ask the cloud for an external load balancer",
        ]}
      />
    ),
    docs: `${DOCS}services-networking/service/`,
  },
  Ingress: {
    about: (
      <About
        what="An Ingress routes HTTP and HTTPS traffic from outside the cluster to Services, by host name and path."
        uses={[
          "Several sites behind one load balancer",
          "/api to one Service and / to another",
          "TLS termination with a certificate Secret",
        ]}
      />
    ),
    docs: `${DOCS}services-networking/ingress/`,
  },
};
