# Offline catalogues: the EC2 instance-type snapshot, embedded as bytes.
set(NEBRIX_EC2_CATALOG_DATA ${CMAKE_CURRENT_SOURCE_DIR}/brookvault/data/ec2_catalog.json.gz)
set(NEBRIX_EC2_CATALOG_CPP ${CMAKE_CURRENT_BINARY_DIR}/ec2_catalog_data.cpp)
add_custom_command(
  OUTPUT ${NEBRIX_EC2_CATALOG_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${NEBRIX_EC2_CATALOG_DATA} -DOUT=${NEBRIX_EC2_CATALOG_CPP}
          -DSYMBOL=nebrix_ec2_catalog -P ${CMAKE_CURRENT_SOURCE_DIR}/brookvault/data/embed_bytes.cmake
  DEPENDS ${NEBRIX_EC2_CATALOG_DATA} ${CMAKE_CURRENT_SOURCE_DIR}/brookvault/data/embed_bytes.cmake
  VERBATIM)
list(APPEND NEBRIX_APP_SOURCES
  brookvault/ec2_catalog_service.cpp
  brookvault/ec2_commands.cpp
  ${NEBRIX_EC2_CATALOG_CPP})
