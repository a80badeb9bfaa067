export interface CheatItem {
  command: string;
  description: string;
}
export interface CheatSection {
  title: string;
  items: CheatItem[];
}

const s = (title: string, rows: [string, string][]): CheatSection => ({
  title,
  items: rows.map(([command, description]) => ({ command, description })),
});

export const CHEAT_SECTIONS: CheatSection[] = [
  s("Context and Configuration", [
    ["kubectl config view", "Show Merged kubeconfig settings."],
    [
      "kubectl config view -o jsonpath='{.users[].name}'",
      "Display the first user.",
    ],
    ["kubectl config get-contexts", "Display list of contexts."],
    ["kubectl config current-context", "Display the current-context."],
    [
      "kubectl config use-context my-cluster-name",
      "Set the default context to my-cluster-name.",
    ],
    [
      "kubectl config set-context --current --namespace=ggckad-s2",
      "Permanently save the namespace for all subsequent kubectl commands in that context.",
    ],
  ]),
  s("Creating Objects", [
    [
      "kubectl apply -f ./my-manifest.yaml",
      "Create resource(s) from a manifest file.",
    ],
    [
      "kubectl apply -f ./my1.yaml -f ./my2.yaml",
      "Create from multiple files.",
    ],
    [
      "kubectl apply -f ./dir",
      "Create resource(s) in all manifest files in dir.",
    ],
    [
      "kubectl run busybox --image=busybox:1.28 --command -- sleep 36000",
      "Start a single instance of busybox that keeps running.",
    ],
    [
      "kubectl create deployment nginx --image=nginx",
      "Start a single instance of nginx as a deployment.",
    ],
    [
      "kubectl create deployment nginx --image=nginx --dry-run=client -o yaml",
      "Generate the deployment manifest without creating it.",
    ],
    [
      'kubectl create job hello --image=busybox:1.28 -- echo "Hello World"',
      'Create a Job which prints "Hello World".',
    ],
    [
      'kubectl create cronjob hello --image=busybox:1.28 --schedule="*/1 * * * *" -- echo "Hello World"',
      'Create a CronJob that prints "Hello World" every minute.',
    ],
  ]),
  s("Viewing Resources", [
    ["kubectl get services", "List all services in the namespace."],
    ["kubectl get pods --all-namespaces", "List all pods in all namespaces."],
    ["kubectl get pod -A --watch", "Watch pods in all namespaces for changes."],
    [
      "kubectl get pods -A | grep -v Running",
      "List pods in all namespaces that are not running.",
    ],
    [
      "kubectl get pods -o wide",
      "List all pods in the current namespace, with more details.",
    ],
    [
      'kubectl get pods -o custom-columns="NAME:metadata.name" --no-headers',
      "List only the names of the pods.",
    ],
    ["kubectl get deployment my-dep", "List a particular deployment."],
    [
      'kubectl get deploy -o custom-columns="NAME:metadata.name" --no-headers',
      "List only the names of the deployments.",
    ],
    ["kubectl get pods", "List all pods in the namespace."],
    ["kubectl get pod my-pod -o yaml", "Get a pod's YAML."],
    ["kubectl describe nodes my-node", "Describe a node with verbose output."],
    ["kubectl describe pods my-pod", "Describe a pod with verbose output."],
  ]),
  s("Updating Resources", [
    [
      "kubectl set image deployment/frontend www=image:v2",
      'Rolling update "www" containers of "frontend" deployment, updating the image.',
    ],
    [
      "kubectl rollout history deployment/frontend",
      "Check the history of deployments including the revision.",
    ],
    [
      "kubectl rollout undo deployment/frontend",
      "Rollback to the previous deployment.",
    ],
    [
      "kubectl rollout status -w deployment/frontend",
      'Watch rolling update status of "frontend" deployment until completion.',
    ],
    [
      "kubectl rollout restart deployment/frontend",
      'Rolling restart of the "frontend" deployment.',
    ],
    [
      "kubectl replace --force -f ./pod.json",
      "Force replace, delete and then re-create the resource.",
    ],
    [
      "kubectl edit svc/docker-registry",
      "Edit the service named docker-registry.",
    ],
    [
      'KUBE_EDITOR="nano" kubectl edit svc/docker-registry',
      "Use an alternative editor.",
    ],
    [
      "kubectl scale --replicas=3 rs/foo",
      "Scale a replicaset named 'foo' to 3.",
    ],
    [
      "kubectl scale --replicas=3 -f foo.yaml",
      'Scale a resource specified in "foo.yaml" to 3.',
    ],
    [
      "kubectl scale --current-replicas=2 --replicas=3 deployment/mysql",
      "If the deployment named mysql's current size is 2, scale mysql to 3.",
    ],
    [
      "kubectl scale --replicas=5 rc/foo rc/bar rc/baz",
      "Scale multiple replication controllers.",
    ],
    [
      "kubectl delete -f ./pod.json",
      "Delete a pod using the type and name specified in pod.json.",
    ],
    ["kubectl delete pod unwanted --now", "Delete a pod with no grace period."],
    [
      "kubectl delete pod stuckpod --force --grace-period=0",
      "Force delete a pod stuck in Terminating.",
    ],
    [
      "kubectl delete pod,service baz foo",
      'Delete pods and services with same names "baz" and "foo".',
    ],
    [
      "kubectl delete pods,services -l name=myLabel",
      "Delete pods and services with label name=myLabel.",
    ],
    [
      "kubectl -n my-ns delete pod,svc --all",
      "Delete all pods and services in namespace my-ns.",
    ],
    [
      "kubectl get pods -n mynamespace --no-headers=true | awk '/pattern1|pattern2/{print $1}' | xargs kubectl delete -n mynamespace pod",
      "Delete all pods matching the awk pattern1 or pattern2.",
    ],
    [
      "kubectl get deployments --no-headers | awk '/pattern1/{print $1}' | xargs -I % sh -c \"kubectl rollout restart deployment %; sleep 3\"",
      "Restart every deployment matching pattern1, one after another.",
    ],
  ]),
  s("Patching Resources", [
    [
      'kubectl patch node k8s-node-1 -p \'{"spec":{"unschedulable":true}}\'',
      "Partially update a node.",
    ],
    [
      'kubectl patch pod valid-pod -p \'{"spec":{"containers":[{"name":"kubernetes-serve-hostname","image":"new image"}]}}\'',
      "Update a container's image; spec.containers[*].name is required because it's a merge key.",
    ],
    [
      'kubectl patch deployment myapp -p \'{"spec":{"template":{"spec":{"containers":[{"name":"myapp","livenessProbe":{"httpGet":{"path":"/health","port":8080}}}]}}}}\'',
      "Add a liveness probe to a deployment's container.",
    ],
    [
      'kubectl patch deployment myapp -p \'{"spec":{"template":{"spec":{"containers":[{"name":"myapp","readinessProbe":{"httpGet":{"path":"/ready","port":8080}}}]}}}}\'',
      "Add a readiness probe to a deployment's container.",
    ],
    [
      'kubectl patch deployment myapp -p \'{"spec":{"replicas":3}}\'',
      "Set the replica count of a deployment.",
    ],
  ]),
  s("Interacting with Running Pods", [
    ["kubectl logs my-pod", "Dump pod logs (stdout)."],
    ["kubectl logs -f my-pod", "Stream pod logs (stdout)."],
    [
      "kubectl run -i --tty busybox --image=busybox:1.28 -- sh",
      "Run pod as interactive shell.",
    ],
    ["kubectl attach my-pod -i", "Attach to a running container."],
    [
      "kubectl port-forward my-pod 5000:6000",
      "Listen on port 5000 on the local machine and forward to port 6000 on my-pod.",
    ],
    [
      "kubectl exec my-pod -- ls /",
      "Run command in existing pod (1 container case).",
    ],
    [
      "kubectl exec --stdin --tty my-pod -- /bin/sh",
      "Interactive shell access to a running pod (1 container case).",
    ],
    ["kubectl top pod", "Show metrics for all pods in the default namespace."],
    [
      "kubectl logs my-pod --previous",
      "Dump the logs of the previous instance of a container.",
    ],
    [
      "kubectl exec my-pod -- curl http://my-service.default.svc.cluster.local:8080",
      "Call another Service of the cluster from inside a pod.",
    ],
  ]),
  s("Copying Files and Directories", [
    [
      "kubectl cp /tmp/foo_dir my-pod:/tmp/bar_dir",
      "Copy /tmp/foo_dir local directory to /tmp/bar_dir in a remote pod.",
    ],
    [
      "kubectl cp /tmp/foo my-pod:/tmp/bar -c my-container",
      "Copy a local file to a specific container of a remote pod.",
    ],
    [
      "kubectl cp my-namespace/my-pod:/tmp/foo /tmp/bar",
      "Copy /tmp/foo from a remote pod to /tmp/bar locally.",
    ],
  ]),
  s("Interacting with Deployments and Services", [
    [
      "kubectl logs deploy/my-deployment",
      "Dump pod logs for a Deployment (single-container case).",
    ],
    [
      "kubectl get deployment --show-labels",
      "List deployments with their labels.",
    ],
    [
      "kubectl logs -l app=nginx --max-log-requests=6",
      "Dump the logs of every pod labelled app=nginx, six at a time.",
    ],
    [
      "kubectl port-forward svc/my-service 5000",
      "Listen on local port 5000 and forward to port 5000 on the Service backend.",
    ],
    [
      'kubectl get deployment -n default -o wide --no-headers | awk \'{print "kubectl scale deployment -n default " $1 " --replicas="  $4""}\'',
      "Print a scale command for every deployment with its current replica count.",
    ],
  ]),
  s("Interacting with Nodes and Cluster", [
    ["kubectl cordon my-node", "Mark my-node as unschedulable."],
    ["kubectl drain my-node", "Drain my-node in preparation for maintenance."],
    ["kubectl uncordon my-node", "Mark my-node as schedulable."],
    ["kubectl top node", "Show metrics for all nodes."],
    [
      'kubectl get nodes --no-headers -o custom-columns="NAME:.metadata.name"',
      "List only the names of the nodes.",
    ],
    [
      "kubectl get nodes -o wide --sort-by=.metadata.creationTimestamp",
      "List nodes sorted by creation time.",
    ],
    [
      'kubectl get nodes -o wide --no-headers | awk \'{print "kubectl cordon " $1 ""}\'',
      "Print a cordon command for every node.",
    ],
    ["kubectl cluster-info", "Display addresses of the master and services."],
    ["kubectl cluster-info dump", "Dump current cluster state to stdout."],
  ]),
  s("Resource Types", [
    ["kubectl api-resources", "List all supported resource types."],
    [
      "kubectl api-resources --namespaced=true",
      "List all namespaced resources.",
    ],
    [
      "kubectl api-resources --namespaced=false",
      "List all non-namespaced resources.",
    ],
    [
      "kubectl api-resources -o wide",
      'List all resources with expanded (aka "wide") output.',
    ],
  ]),
];

export const COMMON_FLAGS: [string, string][] = [
  ["--watch", "Continuously watch for changes to resources"],
  ["--no-headers", "Don't print column headers in output"],
  ["-o custom-columns", "Format output using custom columns"],
  ["--dry-run=client", "Preview changes without applying them"],
  ["awk", "Text processing tool for filtering and formatting output"],
  ["xargs", "Build and execute commands from standard input"],
];

export function shownSections(search: string, section: string): CheatSection[] {
  const needle = search.toLowerCase();
  return CHEAT_SECTIONS.filter((s) => section === "all" || s.title === section)
    .map((s) => ({
      ...s,
      items: s.items.filter(
        (i) =>
          i.command.toLowerCase().includes(needle) ||
          i.description.toLowerCase().includes(needle),
      ),
    }))
    .filter((s) => s.items.length > 0);
}
