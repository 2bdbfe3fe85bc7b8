# What the checks of the source tree run as scripts (checklayers.cmake, checkspawns.cmake) share:
# reading a file line by line, and ending with the faults found.

# kyv_read_lines(path outVar): the lines of the file path into outVar, one list entry per line
# (empty ones kept, so that an entry's place is its line number), with the characters that split
# or group CMake lists (";", "[", "]", "\") turned into blanks.
function(kyv_read_lines path outVar)
  file(READ ${path} text)
  string(REGEX REPLACE "[];[\\]" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${outVar} "${lines}" PARENT_SCOPE)
endfunction()

# kyv_fail_on_faults(faults check scope): when the list faults (lines "file:line: what") is not
# empty, prints its lines and ends the script with the error "<check>: <count> fault(s) in
# <scope>"; else returns.
function(kyv_fail_on_faults faults check scope)
  if(faults)
    list(LENGTH faults count)
    string(REPLACE ";" "\n" text "${faults}")
    message("${text}")
    message(FATAL_ERROR "${check}: ${count} fault(s) in ${scope}")
  endif()
endfunction()
