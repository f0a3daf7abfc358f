# Where `cmake --install` puts the extension: the server's own library and extension
# directories as its pg_config reports them, so that shared_preload_libraries and CREATE
# EXTENSION find the files; without pg_config (or with -DNORV_PG_CONFIG=OFF) the same layout
# under the install prefix. NORV_INSTALL_PKGLIBDIR and NORV_INSTALL_EXTENSIONDIR override both.
# Result: NORV_PKGLIBDIR and NORV_EXTENSIONDIR.
find_program(NORV_PG_CONFIG pg_config DOC "pg_config of the server to install into (OFF: none)")
set(NORV_INSTALL_PKGLIBDIR "" CACHE PATH "Directory for libnorv_audit.so (empty: pg_config's)")
set(NORV_INSTALL_EXTENSIONDIR "" CACHE PATH "Directory for the control file and script (empty: pg_config's)")

function(norv_pg_config out option)
  execute_process(COMMAND ${NORV_PG_CONFIG} ${option} OUTPUT_VARIABLE dir
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR dir STREQUAL "")
    message(FATAL_ERROR "${NORV_PG_CONFIG} ${option} failed; -DNORV_PG_CONFIG=OFF installs under the prefix")
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

if(NORV_PG_CONFIG)
  norv_pg_config(NORV_PKGLIBDIR --pkglibdir)
  norv_pg_config(sharedir --sharedir)
  set(NORV_EXTENSIONDIR ${sharedir}/extension)
else()
  # Relative, so that the prefix (cmake --install --prefix DIR) decides.
  set(NORV_PKGLIBDIR lib/postgresql)
  set(NORV_EXTENSIONDIR share/postgresql/extension)
endif()
if(NORV_INSTALL_PKGLIBDIR)
  set(NORV_PKGLIBDIR ${NORV_INSTALL_PKGLIBDIR})
endif()
if(NORV_INSTALL_EXTENSIONDIR)
  set(NORV_EXTENSIONDIR ${NORV_INSTALL_EXTENSIONDIR})
endif()
message(STATUS "norv_audit installs into ${NORV_PKGLIBDIR} and ${NORV_EXTENSIONDIR}")
