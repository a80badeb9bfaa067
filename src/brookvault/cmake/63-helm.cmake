# Helm releases read from their storage Secrets and ConfigMaps.
find_package(ZLIB REQUIRED)
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_helm_service.cpp)
list(APPEND NEBRIX_APP_LIBS ZLIB::ZLIB)
