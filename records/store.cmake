# records_store: the message store, the contacts and the address book model.
add_library(records_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SMSMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AddressBook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreArchiveReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreArchiveWriter.cpp)
target_include_directories(records_store PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(records_store PUBLIC records amx mlog sendora_platform sendora_utils
                      Boost::wserialization Boost::serialization)
sendora_warnings(records_store)
