# Kubernetes logs: the namespace list and selector text the other sections share.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_logs_service.cpp
  brookvault/k8s_logs_commands.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_kube)
