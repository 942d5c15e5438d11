#include "app/Sendora.h"

int main(int argc, char** argv) {
  SendoraApp::SetArguments(argc, argv);
  wxApp::SetInstance(new SendoraApp);
  int status = wxEntry(argc, argv);
  // "exit" ends the start-up on purpose: that is success, not a failed init.
  return SendoraApp::exitWordGiven_ ? 0 : status;
}
