# sendora_utils: the SMS text and number rules of the program (no wx).
# sendora_utils_gui: the dialog field reader, which needs the GUI part of wx.
add_library(sendora_utils STATIC ${CMAKE_CURRENT_LIST_DIR}/Utils.cpp)
target_include_directories(sendora_utils PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(sendora_utils PUBLIC mlog)
sendora_warnings(sendora_utils)

if(SENDORA_BUILD_GUI AND NOT SENDORA_FUZZ)
  add_library(sendora_utils_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/UtilsGui.cpp)
  target_include_directories(sendora_utils_gui PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(sendora_utils_gui PUBLIC sendora_utils amx mlog sendora_wxgui)
  sendora_warnings(sendora_utils_gui)
endif()
