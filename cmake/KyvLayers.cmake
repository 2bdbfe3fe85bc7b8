# The layering of src/: which folders the sources of each folder may include. It is written
# down once, in src/layers.txt; this module reads it for the build (every target gets the
# include folders of its own layer only) and for the layering check (checklayers.cmake).
#
# src/layers.txt: one "folder: allowed folders" line per dependency set; a folder may have
# several lines (they add up), and "platform" names our interface headers of the products in
# platform/include. A folder may always include itself. The lines must leave no cycle: that is
# what puts the folders on floors, each above everything it may include.

# kyv_read_layers(file): sets, in the caller's scope,
#   KYV_LAYER_FOLDERS         every folder the file names, in order of first appearance;
#   KYV_LAYER_LINED           the folders that have a line of their own;
#   KYV_LAYER_ALLOWS_<folder> the folders <folder> may include besides itself;
#   KYV_LAYER_FLOOR_<folder>  its floor: 0 without allowed folders, else one above the highest
#                             floor among them;
#   KYV_LAYER_ERRORS          what is wrong with the file (malformed lines, cycles), one entry
#                             each; empty when it is sound.
function(kyv_read_layers file)
  set(folders "")
  set(lined "")
  set(errors "")
  file(STRINGS ${file} lines)
  set(lineNo 0)
  foreach(line IN LISTS lines)
    math(EXPR lineNo "${lineNo} + 1")
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([a-z0-9_]+)[ \t]*:(.*)$")
      list(APPEND errors "${file}:${lineNo}: not a \"folder: allowed folders\" line")
      continue()
    endif()
    set(folder ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" deps)
    string(REGEX REPLACE "[ \t]+" ";" deps "${deps}")
    list(APPEND folders ${folder})
    list(APPEND lined ${folder})
    foreach(dep IN LISTS deps)
      if(NOT dep MATCHES "^[a-z0-9_]+$")
        list(APPEND errors "${file}:${lineNo}: \"${dep}\" is not a folder name")
      elseif(dep STREQUAL folder)
        list(APPEND errors "${file}:${lineNo}: ${folder} names itself")
      else()
        list(APPEND allows_${folder} ${dep})
        list(APPEND folders ${dep})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)

  # Floors: a folder is placed once everything it may include is placed; what cannot be placed
  # lies on a cycle (or above one).
  set(left ${folders})
  set(progress TRUE)
  while(left AND progress)
    set(progress FALSE)
    set(still "")
    foreach(folder IN LISTS left)
      set(floor 0)
      set(ready TRUE)
      foreach(dep IN LISTS allows_${folder})
        if(NOT DEFINED floor_${dep})
          set(ready FALSE)
          break()
        endif()
        if(floor_${dep} GREATER_EQUAL floor)
          math(EXPR floor "${floor_${dep}} + 1")
        endif()
      endforeach()
      if(ready)
        set(floor_${folder} ${floor})
        set(progress TRUE)
      else()
        list(APPEND still ${folder})
      endif()
    endforeach()
    set(left ${still})
  endwhile()
  if(left)
    string(REPLACE ";" " " cycle "${left}")
    list(APPEND errors "${file}: these folders may include each other (a cycle, or above one): ${cycle}")
  endif()

  list(REMOVE_DUPLICATES lined)
  set(KYV_LAYER_FOLDERS ${folders} PARENT_SCOPE)
  set(KYV_LAYER_LINED ${lined} PARENT_SCOPE)
  set(KYV_LAYER_ERRORS ${errors} PARENT_SCOPE)
  foreach(folder IN LISTS folders)
    list(REMOVE_DUPLICATES allows_${folder})
    set(KYV_LAYER_ALLOWS_${folder} ${allows_${folder}} PARENT_SCOPE)
    set(KYV_LAYER_FLOOR_${folder} ${floor_${folder}} PARENT_SCOPE)
  endforeach()
endfunction()

# kyv_layer_includes(target folder): gives target the include folders of folder's layer and no
# other: an include root in the build tree (layers/<folder>) that holds links to src/<folder>
# and to the folders it may include, plus platform/include where the layer may use it. Sources
# keep including "agent/options.h" and the like; a folder outside the layer is not found.
function(kyv_layer_includes target folder)
  if(NOT folder IN_LIST KYV_LAYER_LINED)
    message(FATAL_ERROR "src/layers.txt has no line for ${folder} (target ${target})")
  endif()
  # Include folders named by the folder's own CMakeLists.txt would undo the layering.
  foreach(property IN ITEMS INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(dirs ${target} ${property})
    foreach(dir IN LISTS dirs)
      if(dir MATCHES "^${PROJECT_SOURCE_DIR}/(src|platform)(/|$)")
        message(FATAL_ERROR "${target} (src/${folder}) names the include folder ${dir}: the targets of src/ "
                            "take theirs from src/layers.txt")
      endif()
    endforeach()
  endforeach()
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  get_property(made GLOBAL PROPERTY KYV_LAYER_ROOT_${folder})
  if(NOT made)
    # Links only: removing the root never touches the folders they point to.
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    foreach(dep IN LISTS KYV_LAYER_ALLOWS_${folder} ITEMS ${folder})
      if(NOT dep STREQUAL "platform")
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${dep} ${root}/${dep} SYMBOLIC)
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY KYV_LAYER_ROOT_${folder} TRUE)
  endif()
  target_include_directories(${target} PRIVATE ${root})
  if("platform" IN_LIST KYV_LAYER_ALLOWS_${folder})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
  endif()
endfunction()
