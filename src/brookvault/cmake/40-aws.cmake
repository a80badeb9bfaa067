# AWS sessions: the configuration cache and the SSO token cache with its portal calls.
list(APPEND NEBRIX_APP_SOURCES brookvault/aws_config_cache.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_aws OpenSSL::Crypto)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../http_error.hpp)
  list(APPEND NEBRIX_APP_SOURCES brookvault/sso_cache.cpp)
  list(APPEND NEBRIX_APP_LIBS nebrix_platform_http)
endif()
