# Offline catalogues: each gzip JSON snapshot embedded as bytes, with its service and commands.
function(nebrix_embed_catalog name)
  set(data ${CMAKE_CURRENT_SOURCE_DIR}/brookvault/data/${name}_catalog.json.gz)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_catalog_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${data} -DOUT=${out} -DSYMBOL=nebrix_${name}_catalog
            -P ${CMAKE_CURRENT_SOURCE_DIR}/brookvault/data/embed_bytes.cmake
    DEPENDS ${data} ${CMAKE_CURRENT_SOURCE_DIR}/brookvault/data/embed_bytes.cmake
    VERBATIM)
  set(NEBRIX_APP_SOURCES ${NEBRIX_APP_SOURCES} brookvault/${name}_catalog_service.cpp
      brookvault/${name}_commands.cpp ${out} PARENT_SCOPE)
endfunction()
nebrix_embed_catalog(ec2)
# The RDS catalogue reads the EC2 one for hardware; both it and the managed-service catalogue
# share the snapshot reader.
nebrix_embed_catalog(rds)
nebrix_embed_catalog(managed)
list(APPEND NEBRIX_APP_SOURCES brookvault/catalog_snapshot.cpp)
