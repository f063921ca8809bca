# Fails when README.md tells the reader to run a script the checkout does not have.
# cmake -DROOT=<checkout> -P ReadmeCommands.cmake
file(READ "${ROOT}/README.md" readme)
string(REGEX MATCHALL "`scripts/[A-Za-z0-9_.-]+" commands "${readme}")
if(NOT commands)
  message(FATAL_ERROR "README.md names no script")
endif()
foreach(command IN LISTS commands)
  string(SUBSTRING "${command}" 1 -1 path)
  if(NOT EXISTS "${ROOT}/${path}" OR IS_DIRECTORY "${ROOT}/${path}")
    message(FATAL_ERROR "README.md tells the reader to run ${path}, which does not exist")
  endif()
endforeach()
