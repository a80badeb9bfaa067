# Kubernetes custom resource definitions and their objects.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_crd_jsonpath.cpp
  brookvault/k8s_crd_service.cpp
  brookvault/k8s_crd_commands.cpp)
