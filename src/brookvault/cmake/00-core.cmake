# Modules every area stands on: the states start-up registers and the shell's own helpers.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/k8s_client.cpp)
