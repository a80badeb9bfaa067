# Offline IAM tools: the embedded service reference and managed-policy snapshot, search,
# ARN matching, the policy validator and the role renderer.
list(APPEND NEBRIX_APP_SOURCES
  brookvault/iam_text.cpp
  brookvault/iam_embedded_data.cpp
  brookvault/iam_catalog_service.cpp
  brookvault/iam_managed_policy_service.cpp
  brookvault/iam_policy_json.cpp
  brookvault/iam_policy_service.cpp
  brookvault/iam_commands.cpp)
find_package(ZLIB REQUIRED)
list(APPEND NEBRIX_APP_LIBS ZLIB::ZLIB)
set(NEBRIX_IAM_DATA ${PROJECT_SOURCE_DIR}/scripts/catalogs/data)
set_source_files_properties(brookvault/iam_embedded_data.cpp PROPERTIES
  COMPILE_DEFINITIONS
    "NEBRIX_IAM_CATALOG_GZ=\"${NEBRIX_IAM_DATA}/iam-service-reference.json.gz\";NEBRIX_MANAGED_POLICIES_GZ=\"${NEBRIX_IAM_DATA}/aws-managed-policies.json.gz\""
  OBJECT_DEPENDS
    "${NEBRIX_IAM_DATA}/iam-service-reference.json.gz;${NEBRIX_IAM_DATA}/aws-managed-policies.json.gz")
