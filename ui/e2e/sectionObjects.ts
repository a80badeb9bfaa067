// The access, storage and configuration objects the cluster section specs (the Chromium suite's
// and the window suite's) run against.
export const SECRET_TEXT = "e2e-secret-value-5d1";
export const b64 = (s: string) => Buffer.from(s, "utf8").toString("base64");

export const SECTION_OBJECTS = [
  {
    kind: "ServiceAccount",
    metadata: {
      name: "builder",
      namespace: "ci",
      annotations: {
        "eks.amazonaws.com/role-arn": "arn:aws:iam::111122223333:role/builder",
      },
    },
  },
  {
    kind: "ClusterRole",
    metadata: {
      name: "system:basic",
      labels: { "kubernetes.io/bootstrapping": "rbac-defaults" },
    },
    rules: [{ verbs: ["get"], resources: ["pods"], apiGroups: [""] }],
  },
  {
    kind: "ClusterRole",
    metadata: { name: "everything" },
    rules: [{ verbs: ["*"], resources: ["*"], apiGroups: ["*"] }],
  },
  {
    kind: "ClusterRoleBinding",
    metadata: { name: "admins" },
    roleRef: {
      apiGroup: "rbac.authorization.k8s.io",
      kind: "ClusterRole",
      name: "cluster-admin",
    },
    subjects: [
      { kind: "ServiceAccount", name: "builder", namespace: "ci" },
      { kind: "Group", name: "system:authenticated" },
    ],
  },
  {
    kind: "PersistentVolumeClaim",
    metadata: { name: "data", namespace: "ci" },
    spec: {
      accessModes: ["ReadWriteOnce"],
      storageClassName: "gp3",
      volumeName: "pv-nfs",
    },
    status: { phase: "Bound", capacity: { storage: "10Gi" } },
  },
  {
    kind: "PersistentVolume",
    metadata: { name: "pv-nfs" },
    spec: {
      capacity: { storage: "10Gi" },
      accessModes: ["ReadWriteMany"],
      nfs: { server: "10.0.0.2", path: "/exports" },
      claimRef: { namespace: "ci", name: "data" },
    },
    status: { phase: "Bound" },
  },
  {
    kind: "StorageClass",
    metadata: {
      name: "gp3",
      annotations: { "storageclass.kubernetes.io/is-default-class": "true" },
    },
    provisioner: "ebs.csi.aws.com",
    parameters: { type: "gp3", encrypted: "true" },
  },
  {
    kind: "Secret",
    metadata: { name: "db", namespace: "ci" },
    type: "Opaque",
    data: { password: b64(SECRET_TEXT) },
  },
  {
    kind: "ConfigMap",
    metadata: { name: "app", namespace: "ci" },
    data: { PORT: "8080", "app.json": '{"a":1}' },
  },
  {
    kind: "ResourceQuota",
    metadata: { name: "q", namespace: "ci" },
    status: { hard: { pods: "20" }, used: { pods: "19" } },
  },
];
