# Kubernetes cluster access: the process environment, the client cache and building, shared API
# helpers, KYAML, the node viewer and related objects.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_client.cpp
  brookvault/k8s_kyaml.cpp
  brookvault/k8s_resources.cpp
  brookvault/k8s_viewer_service.cpp
  brookvault/k8s_viewer_commands.cpp
  brookvault/k8s_related_service.cpp
  brookvault/k8s_section_watch_service.cpp
  brookvault/k8s_section_watch_commands.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_encoding nebrix_platform_kube OpenSSL::Crypto re2)
# Kubernetes access control, storage and configuration: rows, details, raw objects and events.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_access_paths.cpp
  brookvault/k8s_access_service.cpp
  brookvault/k8s_access_commands.cpp
  brookvault/k8s_storage_service.cpp
  brookvault/k8s_storage_commands.cpp
  brookvault/k8s_config_service.cpp
  brookvault/k8s_config_commands.cpp)
