# records_mail: the two mail features (e-mail copies of an SMS, SMS requests
# by mail) over the SMTP client of amx_net.
if(NOT TARGET records_store)
  include(${CMAKE_CURRENT_LIST_DIR}/store.cmake)
endif()
add_library(records_mail STATIC ${CMAKE_CURRENT_LIST_DIR}/Mail.cpp)
target_include_directories(records_mail PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(records_mail PUBLIC amx_net records records_store gateway mlog)
sendora_warnings(records_mail)
