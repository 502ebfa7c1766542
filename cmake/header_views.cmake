# Header views: each library target sees only the headers of the layers it
# may include, while every include stays written from the repository root
# ("platform/registry.h"). A view is a directory of the build tree that holds
# links to the chosen headers under their paths from the root; a target's
# include path names its views, so that an include of a layer it may not use
# does not compile (the agent finds no "machine/machine.h" and no
# "platform/sim/world.h"). Views are made at configure time; adding or
# removing a header makes the build configure again.

# mvx_header_view(VAR NAME PATTERN...) makes the view NAME of the headers
# matching the patterns (globs relative to the root) and stores its directory
# in VAR.
function(mvx_header_view var name)
  set(view ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${view})
  foreach(pattern IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${pattern})
    foreach(header IN LISTS headers)
      get_filename_component(folder ${view}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      # A copy where the file system has no symbolic links (it is then
      # refreshed at the next configure only).
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${view}/${header} SYMBOLIC COPY_ON_ERROR)
    endforeach()
  endforeach()
  set(${var} ${view} PARENT_SCOPE)
endfunction()
