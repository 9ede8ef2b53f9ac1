cmake_policy(SET CMP0057 NEW)  # if(IN_LIST) in script mode
# Checks both ways that the export lists (one name a line) and the shared library agree: every
# listed name is a defined dynamic symbol of the library, every C name the library exports is in
# a list, and no C++ (mangled) name leaks out.
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(symbols)
foreach(l IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${l}")
  list(APPEND symbols ${name})
endforeach()
set(missing)
set(listed)
file(GLOB lists ${LISTS}/*.txt)
# Lists of optional parts that this build made (EXTRA_LISTS, ';'-separated files).
list(APPEND lists ${EXTRA_LISTS})
foreach(list IN LISTS lists)
  file(STRINGS ${list} names REGEX "^[A-Za-z_]")
  list(APPEND listed ${names})
  foreach(n IN LISTS names)
    if(NOT n IN_LIST symbols)
      list(APPEND missing ${n})
    endif()
  endforeach()
endforeach()
set(mangled)
set(unlisted)
foreach(s IN LISTS symbols)
  if(s MATCHES "^_Z")
    # Instantiations of the standard library's templates (std:: members and free helpers) carry
    # its default visibility in unoptimised builds; they are not ours.
    if(NOT s MATCHES "^_Z(St|N(St|9__gnu|__gnu|10__cxxabiv))")
      list(APPEND mangled ${s})
    endif()
  # Linker section marks (the aarch64 linker adds its __bss_*__ twins) and AddressSanitizer's
  # one-definition indicators of exported data are not ours either.
  elseif(NOT s IN_LIST listed
         AND NOT s MATCHES "^(_init|_fini|_edata|_end|__bss_start|__bss_start__|__bss_end__|_bss_end__|__end__)$"
         AND NOT s MATCHES "^__odr_asan[.]")
    list(APPEND unlisted ${s})
  endif()
endforeach()
if(missing OR mangled OR unlisted)
  message(FATAL_ERROR "missing exports: ${missing}\nunexpected C++ exports: ${mangled}\n"
                      "exports in no list of ${LISTS}: ${unlisted}")
endif()
