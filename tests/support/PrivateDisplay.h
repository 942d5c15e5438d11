// GUI test binaries run on a private Xvfb display of their own: when started
// without one (as CTest does), the binary starts itself again under
// run-gui-test.sh. Listing tests needs no display.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

inline void EnsurePrivateDisplay(int argc, char** argv) {
  if (std::getenv("SENDORA_PRIVATE_DISPLAY"))
    return;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
      return;
  std::vector<char*> args{const_cast<char*>(SENDORA_GUI_WRAPPER)};
  for (int i = 0; i < argc; ++i)
    args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(SENDORA_GUI_WRAPPER, args.data());
}
