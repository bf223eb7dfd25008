# Helpers shared by the project's CMake files.

set(VELMORA_STATIC_LIBS "")

# velmora_subsystem(<name> <folder>): one static library from every .cpp of the
# folder (not its subfolders). The program's entry file stays out of it.
function(velmora_subsystem name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/win32/win_main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC Threads::Threads)
    set(VELMORA_STATIC_LIBS ${VELMORA_STATIC_LIBS} ${name} PARENT_SCOPE)
  endif()
endfunction()

# velmora_engine: every subsystem library, linked as one group (the subsystems
# call each other in both directions), plus the system libraries they use.
macro(velmora_engine_target)
  add_library(velmora_engine INTERFACE)
  target_include_directories(velmora_engine INTERFACE ${CMAKE_SOURCE_DIR})
  if(VELMORA_STATIC_LIBS)
    string(REPLACE ";" "," _velmora_group "${VELMORA_STATIC_LIBS}")
    target_link_libraries(velmora_engine INTERFACE "$<LINK_GROUP:RESCAN,${_velmora_group}>")
  endif()
  target_link_libraries(velmora_engine INTERFACE
    PkgConfig::MINIZIP PkgConfig::ODE PkgConfig::SPEEX PkgConfig::SDL2 PkgConfig::CURL PkgConfig::ISAL
    JPEG::JPEG ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})
  foreach(lib ${VELMORA_STATIC_LIBS})
    target_link_libraries(${lib} PUBLIC PkgConfig::MINIZIP PkgConfig::ODE PkgConfig::SPEEX
      PkgConfig::SDL2 PkgConfig::CURL PkgConfig::ISAL JPEG::JPEG ZLIB::ZLIB)
  endforeach()
endmacro()
