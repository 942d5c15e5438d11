// A sendora-gatewayd of the benchmarks' own: started on a free port with
// its files in a folder, stopped with SIGTERM.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace gateway_bench {

// Runs one service child for the life of the object; copying is deleted because the destructor
// signals and reaps that pid.
struct Service {
  pid_t pid = -1;
  int port = 0;
  std::string dir;

  // extra: options after --port 0 --db --mail-dir --log in folder.
  Service(const std::string& path, const std::string& folder, std::vector<std::string> extra = {})
      : dir(folder) {
    // Port 0 leaves the choice of port to the service, which reports it on the first line of its
    // standard output.
    std::vector<std::string> args = {path,
                                     "--port",
                                     "0",
                                     "--db",
                                     dir + "/gateway.db",
                                     "--mail-dir",
                                     dir + "/mail",
                                     "--log",
                                     dir + "/gatewayd.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive until execv has run.
    for (std::string& a : args)
      argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
      throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    // Reads byte by byte up to the first newline. If the child dies first, the read ends at end of
    // file and the check below throws with whatever text came.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    ::close(out[0]);
    if (line.compare(0, 13, "listening on ") != 0)
      throw std::runtime_error("sendora-gatewayd did not start: " + line);
    // The port follows the 13-character prefix: "listening on 40123" gives 40123.
    port = std::atoi(line.c_str() + 13);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // SIGTERM, then waitpid, so the child has ended before the caller goes on.
  ~Service() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

} // namespace gateway_bench
