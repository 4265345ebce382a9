# The OTMF master-file formats: versions, presentations, their event files and CAF audio.
if(NOT TARGET yaml-cpp)
  find_package(yaml-cpp REQUIRED)
endif()
add_library(tavrel_master_file STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TmfVersion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CafCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CafFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresentationMetadataFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresentationMetadataFileWrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresentationNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Presentation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresentationYaml.cpp)
target_include_directories(tavrel_master_file PUBLIC ${CMAKE_CURRENT_LIST_DIR})
vantor_hidden(tavrel_master_file)
target_link_libraries(tavrel_master_file PUBLIC tavrel_storage tavrel_wave yaml-cpp)
