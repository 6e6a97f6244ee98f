# Run by CPack on the package's files once they are staged, before the .deb is made: what Debian
# asks of every package besides its files. The copyright and the changelog go to
# /usr/share/doc/zendrix, the changelog and every manual page compressed (gzip -9n: no name, no
# time, so that two builds of one version are the same bytes).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${root}/usr")
  # Older CPack stages the files one folder deeper.
  file(GLOB root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
endif()
set(doc "${root}/usr/share/doc/zendrix")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_ZDX_PACKAGING_DIR}/copyright" "${doc}/copyright")
# A package made here, not from a Debian source package, is a native one: its changelog is
# changelog.gz.
file(COPY_FILE "${CPACK_ZDX_PACKAGING_DIR}/changelog" "${doc}/changelog")
file(GLOB_RECURSE pages "${root}/usr/share/man/*")
foreach(file IN LISTS pages ITEMS "${doc}/changelog")
  if(NOT file MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${file} failed")
    endif()
  endif()
endforeach()
file(CHMOD_RECURSE "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
