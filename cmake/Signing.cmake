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
# Signer ids (subject names come from settings/build_settings.json where they are settings):
#   maker1, maker2  CN = the two TrustedSignerNames
#   other           CN = "Other Test Signer"
#   tencent         CN = QmSignerName
#   qh              CN = QhSignerName
#   expired         CN = first TrustedSignerNames entry, validity ended in 2016
#   ou_only         no CN, OU = second TrustedSignerNames entry
#   quoted_cn       CN = "Quoted Test Signer, Inc." (a comma: the subject text quotes it)
#   crafted_ou      OU = "CN=<second TrustedSignerNames entry>,", CN = "Crafted Test Signer"
#   near_*          signer names one step from a trusted or expected name (quotes, a NUL, spaces,
#                   case, cut or extended names, a second CN, no CN or OU at all), listed in
#                   VX_NEAR_MISS_IDS; the trust checker's tests say what each must read as
# VX_SIGNING_DIR holds <id>.key, <id>.chain.pem (leaf then root) and ca.pem.

find_program(VX_OPENSSL openssl REQUIRED)
find_program(VX_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(VX_BASH bash REQUIRED)

set(VX_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(VX_FIXTURE_TOOL ${PROJECT_SOURCE_DIR}/testing/signing/fixture_tool.py)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX_SETTINGS_FILE})

file(READ ${VX_SETTINGS_FILE} _vx_settings_json)
string(JSON _vx_maker1 GET "${_vx_settings_json}" TrustedSignerNames 0)
string(JSON _vx_maker2 GET "${_vx_settings_json}" TrustedSignerNames 1)
string(JSON _vx_qm GET "${_vx_settings_json}" QmSignerName)
string(JSON _vx_qh GET "${_vx_settings_json}" QhSignerName)

# openssl's -subj separates attributes with '/', so a '/' inside a value is escaped.
function(_vx_subject_value out value)
  string(REPLACE "/" "\\/" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
foreach(_v maker1 maker2 qm qh)
  _vx_subject_value(_vx_${_v} "${_vx_${_v}}")
endforeach()

set(_vx_valid_from 20200101000000Z)
set(_vx_valid_to 20491231235959Z)
set(_vx_specs
  "maker1\t/C=CN/O=Corvane Test/CN=${_vx_maker1}\t${_vx_valid_from}\t${_vx_valid_to}"
  "maker2\t/C=CN/O=Corvane Test/CN=${_vx_maker2}\t${_vx_valid_from}\t${_vx_valid_to}"
  "other\t/C=CN/O=Other Test Org/CN=Other Test Signer\t${_vx_valid_from}\t${_vx_valid_to}"
  "tencent\t/C=CN/O=${_vx_qm}/CN=${_vx_qm}\t${_vx_valid_from}\t${_vx_valid_to}"
  "qh\t/C=CN/O=Qh Test Org/CN=${_vx_qh}\t${_vx_valid_from}\t${_vx_valid_to}"
  "expired\t/C=CN/O=Corvane Test/CN=${_vx_maker1}\t20150101000000Z\t20160101000000Z"
  "ou_only\t/C=CN/O=Corvane Test/OU=${_vx_maker2}\t${_vx_valid_from}\t${_vx_valid_to}"
  "quoted_cn\t/C=CN/O=Quoted Test Org/CN=Quoted Test Signer, Inc.\t${_vx_valid_from}\t${_vx_valid_to}"
  "crafted_ou\t/C=CN/O=Crafted Test Org/OU=CN=${_vx_maker2},/CN=Crafted Test Signer\t${_vx_valid_from}\t${_vx_valid_to}")

# Near misses: each line "id<TAB>subject[<TAB>value whose '#' becomes a NUL]".
set(_vx_near_specs
  "near_quote_inside\t/C=CN/O=Near/CN=${_vx_maker1}\"x"
  "near_quote_trailing\t/C=CN/O=Near/CN=${_vx_maker1}\""
  "near_quoted_whole\t/C=CN/O=Near/CN=\"${_vx_maker1}\""
  "near_quote_comma\t/C=CN/O=Near/CN=${_vx_maker2}\", CN=x"
  "near_nul_inside\t/C=CN/O=Near/CN=${_vx_maker1}#.evil\t${_vx_maker1}#.evil"
  "near_nul_trailing\t/C=CN/O=Near/CN=${_vx_maker2}#\t${_vx_maker2}#"
  "near_qm_quote\t/C=CN/O=Near/CN=${_vx_qm}\"x"
  "near_qh_nul\t/C=CN/O=Near/CN=${_vx_qh}#x\t${_vx_qh}#x"
  "near_space_trailing\t/C=CN/O=Near/CN=${_vx_maker2} "
  "near_dot_trailing\t/C=CN/O=Near/CN=${_vx_maker2}."
  "near_case\t/C=CN/O=Near/CN=TEST.CORVANE.EXAMPLE"
  "near_prefix\t/C=CN/O=Near/CN=x${_vx_maker2}"
  "near_suffix\t/C=CN/O=Near/CN=${_vx_maker2}x"
  "near_cut\t/C=CN/O=Near/CN=test.corvane.exampl"
  "near_second_cn\t/C=CN/O=Near/CN=Near Test Signer/CN=${_vx_maker2}"
  "near_ou_then_cn\t/C=CN/O=Near/OU=${_vx_maker2}/CN=Near Test Signer"
  "near_o_only\t/C=CN/O=${_vx_maker1}"
  "near_plus\t/C=CN/O=Near/CN=${_vx_maker2}\\+x"
  "near_equals\t/C=CN/O=Near/CN=CN=${_vx_maker2}"
  "near_ou_quote\t/C=CN/O=Near/OU=${_vx_maker2}\"x")
set(VX_NEAR_MISS_IDS "")
foreach(_line ${_vx_near_specs})
  string(REPLACE "\t" ";" _fields "${_line}")
  list(GET _fields 0 _id)
  list(GET _fields 1 _subject)
  list(LENGTH _fields _count)
  set(_nul "")
  if(_count GREATER 2)
    list(GET _fields 2 _nul)
    set(_nul "\t${_nul}")
  endif()
  list(APPEND _vx_specs "${_id}\t${_subject}\t${_vx_valid_from}\t${_vx_valid_to}${_nul}")
  list(APPEND VX_NEAR_MISS_IDS ${_id})
endforeach()
set(VX_SIGNER_IDS maker1 maker2 other tencent qh expired ou_only quoted_cn crafted_ou ${VX_NEAR_MISS_IDS})

string(REPLACE ";" "\n" _vx_specs_text "${_vx_specs}")
file(MAKE_DIRECTORY ${VX_SIGNING_DIR})
file(CONFIGURE OUTPUT ${VX_SIGNING_DIR}/signers.tsv CONTENT "${_vx_specs_text}\n")

set(_vx_cert_outputs ${VX_SIGNING_DIR}/ca.pem)
foreach(_id ${VX_SIGNER_IDS})
  list(APPEND _vx_cert_outputs ${VX_SIGNING_DIR}/${_id}.key ${VX_SIGNING_DIR}/${_id}.chain.pem)
endforeach()
add_custom_command(
  OUTPUT ${_vx_cert_outputs}
  COMMAND ${VX_BASH} ${PROJECT_SOURCE_DIR}/testing/signing/make_test_certs.sh ${VX_SIGNING_DIR}
          ${VX_SIGNING_DIR}/signers.tsv ${VX_FIXTURE_TOOL}
  DEPENDS ${PROJECT_SOURCE_DIR}/testing/signing/make_test_certs.sh ${VX_SIGNING_DIR}/signers.tsv
          ${VX_FIXTURE_TOOL}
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
