# sendora_wab: the address book reader (vCard files) behind CWAB. Kept apart
# from sendora_platform because it stands on the address book model of
# records_store, which itself uses the platform paths.
add_library(sendora_wab STATIC ${CMAKE_CURRENT_LIST_DIR}/WindowsAddrBook.cpp)
target_include_directories(sendora_wab PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(sendora_wab PUBLIC records_store sendora_platform mlog)
sendora_warnings(sendora_wab)
