# IAM browser: lists, activity, details, principal policies and documents; the shared JSON layout.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/iam_role_service.cpp
  brookvault/iam_live_service.cpp
  brookvault/iam_live_commands.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_aws nebrix_platform_encoding)
