# trawlex_render_icons(name tool)
#
# Runs tool (an executable target, "tool DIR SIZE...") on the offscreen platform to
# write DIR/<N>x<N>/apps/<name>.png at every size of PROGRAM_ICON_SIZES, with
# DIR = <build>/icons/<name>, the layout of the hicolor icon theme. Part of "all".
include_guard(GLOBAL)
set(PROGRAM_ICON_SIZES 16 22 24 32 48 64 128 256)

function(trawlex_render_icons name tool)
  set(dir ${CMAKE_BINARY_DIR}/icons/${name})
  set(files)
  foreach(size IN LISTS PROGRAM_ICON_SIZES)
    list(APPEND files ${dir}/${size}x${size}/apps/${name}.png)
  endforeach()
  add_custom_command(OUTPUT ${files}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:${tool}> ${dir} ${PROGRAM_ICON_SIZES}
    DEPENDS ${tool}
    COMMENT "Rendering the ${name} icons")
  add_custom_target(${name}-icon-files ALL DEPENDS ${files})
endfunction()
