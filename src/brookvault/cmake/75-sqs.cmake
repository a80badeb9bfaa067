# SQS: queue inventory with findings and Lambda triggers, messages, move tasks and metrics.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/sqs_service.cpp
  brookvault/sqs_commands.cpp)
list(APPEND NEBRIX_APP_LIBS nebrix_platform_aws nebrix_platform_encoding)
