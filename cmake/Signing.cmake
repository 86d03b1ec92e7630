# Code-signing of test fixtures at build time. Test certificates (one throw-away root and a leaf
# per signer id) are made with openssl inside the build tree; files are signed with osslsigncode.
# No key is ever committed.
#
#   vx_sign_target(TARGET <target> SIGNER <id> OUTPUT <path> [TAMPERED <path>] [NAME <name>])
#       Writes a signed copy of the built file of <target> to <path>. With TAMPERED, also writes a
#       copy of the signed file with one byte changed after signing (loads, fails verification).
#       Creates the custom target <name> (default <target>_signed_<id>), built by "all"; make a
#       test depend on it with add_dependencies(<test target> <name>).
#   vx_unsigned_copy(TARGET <target> OUTPUT <path> [NAME <name>])
#       Writes an unsigned copy of the built file (custom target <name>, default
#       <target>_unsigned_copy).
#
# The signer ids and their subjects are the rows of testing/signing/signers.txt; the subjects take
# their trusted and expected names from the build settings file.
# VX_SIGNING_DIR holds <id>.key, <id>.chain.pem (leaf then root) and ca.pem.

find_program(VX_OPENSSL openssl REQUIRED)
find_program(VX_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(VX_BASH bash REQUIRED)

set(VX_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(VX_FIXTURE_TOOL ${PROJECT_SOURCE_DIR}/testing/signing/fixture_tool.py)
set(VX_SIGNER_TABLE ${PROJECT_SOURCE_DIR}/testing/signing/signers.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX_SIGNER_TABLE})

# The ids are the first field of each row; the subjects are filled in when the certificates are made.
file(STRINGS ${VX_SIGNER_TABLE} _vx_signer_rows REGEX "^[a-z0-9_]+\t")
set(VX_SIGNER_IDS "")
foreach(_row ${_vx_signer_rows})
  string(REGEX REPLACE "\t.*" "" _id "${_row}")
  list(APPEND VX_SIGNER_IDS ${_id})
endforeach()
file(MAKE_DIRECTORY ${VX_SIGNING_DIR})

set(_vx_cert_outputs ${VX_SIGNING_DIR}/ca.pem)
foreach(_id ${VX_SIGNER_IDS})
  list(APPEND _vx_cert_outputs ${VX_SIGNING_DIR}/${_id}.key ${VX_SIGNING_DIR}/${_id}.chain.pem)
endforeach()
add_custom_command(
  OUTPUT ${_vx_cert_outputs}
  COMMAND ${Python3_EXECUTABLE} ${VX_FIXTURE_TOOL} signers ${VX_SIGNER_TABLE} ${VX_SETTINGS_FILE}
          ${VX_SIGNING_DIR}/signers.tsv
  COMMAND ${VX_BASH} ${PROJECT_SOURCE_DIR}/testing/signing/make_test_certs.sh ${VX_SIGNING_DIR}
          ${VX_SIGNING_DIR}/signers.tsv ${VX_FIXTURE_TOOL}
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/signing/make_test_certs.sh ${VX_SIGNER_TABLE}
          ${VX_SETTINGS_FILE} ${VX_FIXTURE_TOOL}
  COMMENT "Making test code-signing certificates"
  VERBATIM)
add_custom_target(vx_signing_certs DEPENDS ${_vx_cert_outputs})

function(vx_sign_target)
  cmake_parse_arguments(S "" "TARGET;SIGNER;OUTPUT;TAMPERED;NAME" "" ${ARGN})
  if(NOT S_TARGET OR NOT S_SIGNER OR NOT S_OUTPUT)
    message(FATAL_ERROR "vx_sign_target needs TARGET, SIGNER and OUTPUT")
  endif()
  if(NOT S_SIGNER IN_LIST VX_SIGNER_IDS)
    message(FATAL_ERROR "vx_sign_target: unknown signer '${S_SIGNER}' (known: ${VX_SIGNER_IDS})")
  endif()
  if(NOT S_NAME)
    set(S_NAME ${S_TARGET}_signed_${S_SIGNER})
  endif()
  get_filename_component(_dir ${S_OUTPUT} DIRECTORY)
  set(_outputs ${S_OUTPUT})
  set(_tamper_command "")
  if(S_TAMPERED)
    list(APPEND _outputs ${S_TAMPERED})
    set(_tamper_command COMMAND ${Python3_EXECUTABLE} ${VX_FIXTURE_TOOL} tamper ${S_OUTPUT} ${S_TAMPERED})
  endif()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${S_OUTPUT}
    COMMAND ${VX_OSSLSIGNCODE} sign -certs ${VX_SIGNING_DIR}/${S_SIGNER}.chain.pem
            -key ${VX_SIGNING_DIR}/${S_SIGNER}.key -h sha256
            -in $<TARGET_FILE:${S_TARGET}> -out ${S_OUTPUT}
    ${_tamper_command}
    DEPENDS ${S_TARGET} $<TARGET_FILE:${S_TARGET}> ${VX_SIGNING_DIR}/${S_SIGNER}.key
            ${VX_SIGNING_DIR}/${S_SIGNER}.chain.pem ${VX_FIXTURE_TOOL}
    COMMENT "Signing ${S_TARGET} as ${S_SIGNER}"
    VERBATIM)
  add_custom_target(${S_NAME} ALL DEPENDS ${_outputs})
  add_dependencies(${S_NAME} vx_signing_certs)
endfunction()

function(vx_unsigned_copy)
  cmake_parse_arguments(U "" "TARGET;OUTPUT;NAME" "" ${ARGN})
  if(NOT U_TARGET OR NOT U_OUTPUT)
    message(FATAL_ERROR "vx_unsigned_copy needs TARGET and OUTPUT")
  endif()
  if(NOT U_NAME)
    set(U_NAME ${U_TARGET}_unsigned_copy)
  endif()
  get_filename_component(_dir ${U_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${U_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${U_TARGET}> ${U_OUTPUT}
    DEPENDS ${U_TARGET} $<TARGET_FILE:${U_TARGET}>
    VERBATIM)
  add_custom_target(${U_NAME} ALL DEPENDS ${U_OUTPUT})
endfunction()
