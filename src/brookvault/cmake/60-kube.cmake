# Kubernetes cluster access: the process environment, the client cache and building, shared API
# helpers, KYAML, the node viewer and related objects.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_client.cpp
  brookvault/k8s_kyaml.cpp
  brookvault/k8s_resources.cpp
  brookvault/k8s_viewer_service.cpp
  brookvault/k8s_viewer_commands.cpp
  brookvault/k8s_related_service.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_encoding nebrix_platform_kube OpenSSL::Crypto)
