# What the build tells the spawn check (checkspawns.cmake) of the objects it compiles: for each
# target, the objects and the sources they come from, written when the build is generated, so
# that the list names the objects of today's sources only (an object left on disk by a deleted
# source is in no list).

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

# kyv_write_object_list(output target...): writes the file output when the build is generated,
# for each target in turn:
#   target <name>
#   sourcedir <the target's source folder>     (where its relative sources are)
#   objectdir <the folder of its objects>      (<binary folder>/CMakeFiles/<name>.dir)
#   source <a source as the target names it>   (one line each)
#   object <an object it compiles>             (one line each; not the objects of other
#                                               targets that it links)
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
  endforeach()
  file(GENERATE OUTPUT ${output} CONTENT "${content}")
endfunction()
