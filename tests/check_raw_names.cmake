cmake_policy(SET CMP0057 NEW)  # if(IN_LIST) in script mode
# Fails when a member that the records give by role only is used by its raw name (`x.opt52`,
# `p->rslip_1`, ...) outside the header that names it. Each row: a label, the regular expression
# of the raw members, and the files that may use them (the record's header, its roles header,
# the file that defines the record's defaults).
set(rows
  "processing options#(opt52|opt58|opt62|opt68|opt70|opt71|opt72|opt73|opt97)#base/records/option_roles.hpp"
  "strategy record#(rslip_[0-9]+|diffopt_[0-9]+|arrule_42|fusion_[1-6]|advstx_[15]|abrate_[1-4]|misc_2|bestadj_[12]|tdf_1|cmprsol_[0-9]+|datum_[1-7]|tdfprior_[1-8]|selftr_[1-9]|fixsim_[0-9]+)#base/records/strategy_roles.hpp,base/records/strategy.cpp"
  "float filter entry#(ambint|ambdelta|dfixn|updtime|ambisum|ambflag|fixn|nfixn|tfixn|slipn|slipresn|ambsum4|ambsum6|postres|ddrej|combsum2|combfsum|combflag|combtime2|fixnw|nwfixoff|nfixnw|tfixnw|dfixnw|nwfixq|combsum6)#base/records/ftrinfo_roles.hpp"
  "VRS integrity block#tail_s#base/records/vrs_roles.hpp,base/records/corrections.cpp"
)
set(bad)
file(GLOB_RECURSE files RELATIVE ${ROOT}
     ${ROOT}/codec/*.[ch]pp ${ROOT}/codec/*.h ${ROOT}/base/*.[ch]pp ${ROOT}/base/*.h
     ${ROOT}/estimation/*.[ch]pp ${ROOT}/estimation/*.h ${ROOT}/orbit/*.[ch]pp ${ROOT}/orbit/*.h
     ${ROOT}/rtk/*.[ch]pp ${ROOT}/rtk/*.h ${ROOT}/ambiguity/*.[ch]pp ${ROOT}/ambiguity/*.h
     ${ROOT}/fast/*.[ch]pp ${ROOT}/fast/*.h ${ROOT}/control/*.[ch]pp ${ROOT}/control/*.h
     ${ROOT}/ins/*.[ch]pp ${ROOT}/ins/*.h ${ROOT}/server/*.[ch]pp ${ROOT}/server/*.h
     ${ROOT}/tests/*.[ch]pp ${ROOT}/tests/*.h ${ROOT}/bench/*.[ch]pp ${ROOT}/fuzz/*.[ch]pp)
foreach(row IN LISTS rows)
  string(REPLACE "#" ";" parts "${row}")
  list(GET parts 0 label)
  list(GET parts 1 members)
  list(GET parts 2 allowed)
  string(REPLACE "," ";" allowed "${allowed}")
  foreach(f IN LISTS files)
    if(f IN_LIST allowed)
      continue()
    endif()
    file(STRINGS ${ROOT}/${f} hits REGEX "(\\.|->)${members}([^A-Za-z0-9_]|$)")
    string(REPLACE ";" "," hits "${hits}")  # keep each source line one entry
    foreach(h IN LISTS hits)
      string(STRIP "${h}" h)
      list(APPEND bad "${f} (${label}): ${h}")
    endforeach()
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" "\n" msg "${bad}")
  message(FATAL_ERROR "raw member names outside their roles headers:\n${msg}")
endif()
