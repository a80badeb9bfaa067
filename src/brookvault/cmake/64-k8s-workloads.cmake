# Kubernetes workloads and network: rows, lists, overview, detail, metrics and the flow graph.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_workloads_rows.cpp
  brookvault/k8s_workloads_service.cpp
  brookvault/k8s_workloads_commands.cpp
  brookvault/k8s_network_rows.cpp
  brookvault/k8s_network_service.cpp
  brookvault/k8s_network_flow_service.cpp
  brookvault/k8s_network_commands.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_kube)
