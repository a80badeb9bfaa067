# Helm releases read from their storage Secrets and ConfigMaps.
find_package(ZLIB REQUIRED)
find_package(yaml-cpp REQUIRED)
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_helm_service.cpp
  brookvault/k8s_helm_detail.cpp
  brookvault/k8s_helm_redact.cpp
  brookvault/k8s_helm_discovery.cpp
  brookvault/k8s_helm_commands.cpp)
list(APPEND NEBRIX_APP_LIBS ZLIB::ZLIB yaml-cpp)
