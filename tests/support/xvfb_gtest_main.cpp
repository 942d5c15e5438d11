// main() of test binaries that start GUI programs as child processes.
#include "PrivateDisplay.h"

int main(int argc, char** argv) {
  EnsurePrivateDisplay(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
