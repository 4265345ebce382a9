# Tests of the OTMF master-file formats.
vantor_test(otmf_version_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TmfVersionTest.cpp LIBS tavrel_master_file tavrel_storage)
vantor_test(otmf_caf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CafCodecTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CafFileTest.cpp
  LIBS tavrel_master_file tavrel_storage)
vantor_test(otmf_metadata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PresentationMetadataFileTest.cpp
  LIBS tavrel_master_file tavrel_storage)
vantor_test(otmf_presentation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PresentationTest.cpp
  LIBS tavrel_master_file tavrel_storage)
