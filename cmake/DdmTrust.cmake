# The Domain Manager's certificate authority and trusted key fingerprint are build-time
# configuration. A real deployment names the vendor's CA file and fingerprint:
#   cmake -DREFLASHER_DDM_CA=/path/vendor-ca.pem -DREFLASHER_DDM_FINGERPRINT=sha256//<44 chars> ...
# Without REFLASHER_DDM_CA the build generates a test CA (and a server certificate issued by it
# for the simulator's Domain Manager) into the build tree, and embeds that CA. Its key never
# leaves the build tree.
set(REFLASHER_DDM_CA "" CACHE FILEPATH
    "PEM file of the Domain Manager's certificate authority (empty: a generated test CA)")
set(REFLASHER_DDM_FINGERPRINT "" CACHE STRING
    "Trusted Domain Manager key fingerprint, sha256//<Base64 of SHA-256>; may be empty")

set(REFLASHER_DDM_TEST_PKI "${CMAKE_BINARY_DIR}/ddm-test-pki" CACHE INTERNAL
    "Generated test CA and simulator certificate")

function(reflasher_generate_ddm_test_pki dir)
  if(EXISTS "${dir}/server.pem" AND EXISTS "${dir}/ca.pem")
    return()
  endif()
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/server.ext" "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost\n")
  set(steps
    "req -x509 -newkey rsa:2048 -sha256 -days 18250 -nodes -keyout ca.key -out ca.pem -subj /CN=reflasher-test-ddm-ca"
    "req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=reflasher-sim-ddm"
    "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 18250 -sha256 -extfile server.ext -out server.pem")
  foreach(step IN LISTS steps)
    separate_arguments(args UNIX_COMMAND "${step}")
    execute_process(COMMAND "${OPENSSL_PROGRAM}" ${args} WORKING_DIRECTORY "${dir}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Generating the Domain Manager test CA failed: openssl ${step}\n${err}")
    endif()
  endforeach()
endfunction()

if(REFLASHER_DDM_CA STREQUAL "")
  reflasher_generate_ddm_test_pki("${REFLASHER_DDM_TEST_PKI}")
  set(REFLASHER_DDM_CA_FILE "${REFLASHER_DDM_TEST_PKI}/ca.pem")
else()
  set(REFLASHER_DDM_CA_FILE "${REFLASHER_DDM_CA}")
endif()
if(NOT REFLASHER_DDM_FINGERPRINT STREQUAL "" AND NOT REFLASHER_DDM_FINGERPRINT MATCHES "^sha256//[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "REFLASHER_DDM_FINGERPRINT must read sha256//<Base64>")
endif()
file(READ "${REFLASHER_DDM_CA_FILE}" REFLASHER_DDM_CA_PEM)
if(NOT REFLASHER_DDM_CA_PEM MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "${REFLASHER_DDM_CA_FILE} holds no PEM certificate")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${REFLASHER_DDM_CA_FILE}")
