#include "app/Sendora.h"

int main(int argc, char** argv) {
  SendoraApp::SetArguments(argc, argv);
  if (SendoraApp::HandOverToRunningInstance())
    return 0;
  wxApp::SetInstance(new SendoraApp);
  int status = wxEntry(argc, argv);
  // "exit" and a hand-over to the running instance end the start-up on
  // purpose: that is success, not a failed init.
  return SendoraApp::exitWordGiven_ || SendoraApp::handedOver_ ? 0 : status;
}
