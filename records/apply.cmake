# records_apply: CSettings::Apply, which hands the settings to the gateway
# library. The program and the tests of Apply link it; the records and their
# stores stay free of the network code.
add_library(records_apply STATIC ${CMAKE_CURRENT_LIST_DIR}/SettingsApply.cpp)
target_link_libraries(records_apply PUBLIC records gateway amx mlog)
sendora_warnings(records_apply)
