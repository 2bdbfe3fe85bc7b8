# What the build tells the spawn check (checkspawns.cmake) of the objects it compiles and the
# programs and libraries it links: for each target, the objects and the sources they come from,
# its file when it is a program or library, and the targets whose objects it links in; written
# when the build is generated, so that the list names the objects of today's sources only (an
# object left on disk by a deleted source is in no list).

# kyv_targets_in(outVar dir...): into outVar, the targets that compile objects (libraries and
# programs) of the folders dir and of every folder below them.
function(kyv_targets_in outVar)
  set(found "")
  set(dirs ${ARGN})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        list(APPEND found ${target})
      endif()
    endforeach()
    get_directory_property(below DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND dirs ${below})
  endwhile()
  set(${outVar} ${found} PARENT_SCOPE)
endfunction()

# kyv_linked_in(target outVar): into outVar, the targets of the build whose objects the link of
# target takes in: the object libraries its sources name ($<TARGET_OBJECTS:...>) and the static,
# object and interface libraries it links, and theirs in turn (a static library passes on what it
# links; a shared library or program is linked as a whole, its objects stay in its own file).
# Every word of a link item that names such a target counts, whatever generator expression
# wraps it ($<LINK_ONLY:...>, $<LINK_LIBRARY:feature,...>): the list may hold more than a
# configuration links, never less.
function(kyv_linked_in target outVar)
  set(found "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(sources ${current} SOURCES)
    string(REGEX MATCHALL "\\$<TARGET_OBJECTS:[^>]+>" names "${sources}")
    list(TRANSFORM names REPLACE "^\\$<TARGET_OBJECTS:(.+)>$" "\\1")
    get_target_property(links ${current} LINK_LIBRARIES)
    # What a target passes on to those that link it is not what it links itself.
    if(NOT current STREQUAL target)
      get_target_property(passed ${current} INTERFACE_LINK_LIBRARIES)
      list(APPEND links ${passed})
    endif()
    string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" words "${links}")
    foreach(name IN LISTS names words)
      if(NOT TARGET "${name}")
        continue()
      endif()
      get_target_property(aliased ${name} ALIASED_TARGET)
      if(aliased)
        set(name ${aliased})
      endif()
      get_target_property(type ${name} TYPE)
      get_target_property(imported ${name} IMPORTED)
      if(imported OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$"
         OR name STREQUAL target OR name IN_LIST found)
        continue()
      endif()
      list(APPEND found ${name})
      list(APPEND pending ${name})
    endforeach()
  endwhile()
  set(${outVar} ${found} PARENT_SCOPE)
endfunction()

# kyv_write_object_list(output target...): writes the file output when the build is generated,
# for each target in turn:
#   target <name>
#   sourcedir <the target's source folder>     (where its relative sources are)
#   objectdir <the folder of its objects>      (<binary folder>/CMakeFiles/<name>.dir)
#   source <a source as the target names it>   (one line each)
#   object <an object it compiles>             (one line each; not the objects of other
#                                               targets that it links)
#   artifact <its file>                        (a program or a shared or module library)
#   links <a target>                           (one line each, kyv_linked_in: those whose
#                                               objects its file takes in)
# The object of a source is <objectdir>/<the source's path from sourcedir, ".." as "__">.<ext>:
# the check maps it back and refuses an object that is none of its target's sources.
function(kyv_write_object_list output)
  set(content "")
  foreach(target IN LISTS ARGN)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    get_target_property(binaryDir ${target} BINARY_DIR)
    string(APPEND content "target ${target}\nsourcedir ${sourceDir}\nobjectdir ${binaryDir}/CMakeFiles/${target}.dir\n"
           "source $<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,\nsource >\n"
           "object $<JOIN:$<TARGET_OBJECTS:${target}>,\nobject >\n")
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      string(APPEND content "artifact $<TARGET_FILE:${target}>\n")
      kyv_linked_in(${target} linked)
      foreach(name IN LISTS linked)
        string(APPEND content "links ${name}\n")
      endforeach()
    endif()
  endforeach()
  file(GENERATE OUTPUT ${output} CONTENT "${content}")
endfunction()
