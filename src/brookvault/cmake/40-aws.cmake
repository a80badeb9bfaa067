# AWS sessions: the configuration cache and the SSO token cache with its portal calls.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/aws_config_cache.cpp
  brookvault/sso_cache.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_aws nebrix_platform_http OpenSSL::Crypto)
