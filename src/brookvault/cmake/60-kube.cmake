# Kubernetes cluster access: the process environment, the client cache and building.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_client.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_kube)
list(APPEND NEBRIX_APP_LIBS OpenSSL::Crypto)
