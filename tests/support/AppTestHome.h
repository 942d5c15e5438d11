// For GUI tests of the application object: HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME and SENDORA_ADDRESSBOOK point into a temporary folder
// that lives until the process ends (the application object may still write
// there), the vCard book holds vcards, the built resources are loaded, and
// the program runs as if started from the build's bin folder (beside
// Resources.dat and Help). Call once per test binary, from SetUpTestSuite.
#pragma once

#include "app/Sendora.h"

#include "TestSupport.h"

#include <stdlib.h>

#include <fstream>
#include <string>

inline std::string UseAppTestHome(const char* prefix, const std::string& vcards = std::string()) {
  static const sendora_test::TempDir home(prefix);
  setenv("HOME", home.Path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("SENDORA_ADDRESSBOOK", (home / "book.vcf").c_str(), 1);
  std::ofstream(home / "book.vcf") << vcards;
  wxGetApp().Resources().Load(AMX::Convert::UTF82Wide(SENDORA_BINARY_DIR "/bin/Resources.dat"));
  SendoraApp::arguments_ = {AMX::Convert::UTF82Wide(SENDORA_BINARY_DIR "/bin/sendora")};
  return home.Path();
}
