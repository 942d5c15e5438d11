// How much lump sending buys: 10,000 recipients through the gateway library
// to a local sendora-gatewayd, in transactions of 500 and one by one, next
// to the service's own throughput for the same batches posted directly
// (the floor no client can beat). Prints figures; asserts nothing.
//
//   gateway_bench [path of sendora-gatewayd] [recipients]
#include "gateway/AMX_API.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int batchSize = 500;

struct Service {
  pid_t pid = -1;
  int port = 0;
  std::string dir;

  Service(const std::string& path, const std::string& folder) : dir(folder) {
    int out[2];
    if (::pipe(out) != 0)
      throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      const std::string db = dir + "/gateway.db", mail = dir + "/mail", log = dir + "/gatewayd.log";
      ::execl(path.c_str(), path.c_str(), "--port", "0", "--db", db.c_str(), "--mail-dir",
              mail.c_str(), "--log", log.c_str(), "--credit", "1000000", "--daily-limit", "1000000",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    ::close(out[0]);
    if (line.compare(0, 13, "listening on ") != 0)
      throw std::runtime_error("sendora-gatewayd did not start: " + line);
    port = std::atoi(line.c_str() + 13);
  }

  ~Service() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

std::string InstallationCode(const std::string& mailDir) {
  DIR* dir = ::opendir(mailDir.c_str());
  std::string code;
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    std::ifstream in(mailDir + "/" + entry->d_name);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Installation code: ", 0) == 0)
        code = line.substr(19, line.find_last_not_of("\r") - 18);
  }
  if (dir)
    ::closedir(dir);
  return code;
}

std::string Number(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "+61400%06d", i);
  return text;
}

void Check(bool ok, const char* what) {
  if (ok)
    return;
  const int size = AMX_GetLastErrorText(nullptr, 0);
  std::string text(static_cast<size_t>(size), '\0');
  AMX_GetLastErrorText(&text[0], size);
  throw std::runtime_error(std::string(what) + ": " + text);
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double InTransactions(int recipients) {
  const auto start = Clock::now();
  for (int i = 0; i < recipients; i += batchSize) {
    Check(AMX_BeginTransaction(1), "begin");
    for (int j = i; j < i + batchSize && j < recipients; ++j)
      Check(AMX_SendSMS(Number(j).c_str(), "bench: lump", false, false, "", "", ""), "send");
    Check(AMX_EndTransaction(), "end");
  }
  return Seconds(start);
}

double OneByOne(int recipients) {
  const auto start = Clock::now();
  for (int i = 0; i < recipients; ++i)
    Check(AMX_SendSMS(Number(i).c_str(), "bench: single", false, false, "", "", ""), "send");
  return Seconds(start);
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// The library prepares the documents (communications off); only the posts
// over one kept-open connection are timed.
double PostedDirectly(int recipients, int port) {
  AMX_EnableCommunications(false);
  std::vector<std::string> documents;
  for (int i = 0; i < recipients; i += batchSize) {
    Check(AMX_BeginTransaction(1), "begin");
    for (int j = i; j < i + batchSize && j < recipients; ++j)
      Check(AMX_SendSMS(Number(j).c_str(), "bench: direct", false, false, "", "", ""), "send");
    Check(AMX_EndTransaction(), "end");
    const char* data = nullptr;
    Check(AMX_GetData(&data), "data");
    documents.emplace_back(data);
  }
  AMX_EnableCommunications(true);
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/send";
  const auto start = Clock::now();
  for (const std::string& document : documents) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, document.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (curl_easy_perform(curl) != CURLE_OK)
      throw std::runtime_error("direct post failed");
  }
  const double seconds = Seconds(start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return seconds;
}

void Print(const char* what, int recipients, double seconds) {
  std::printf("%-34s %6d messages  %8.3f s  %10.0f messages/s\n", what, recipients, seconds,
              recipients / seconds);
}

} // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : SENDORA_GATEWAYD;
  const int recipients = argc > 2 ? std::atoi(argv[2]) : 10000;
  char folder[] = "/tmp/gateway-bench-XXXXXX";
  if (!::mkdtemp(folder))
    return 1;
  try {
    Service service(path, folder);
    AMX_AddServerAddress("127.0.0.1", service.port, false);
    AMX_SetAccountID("bench");
    AMX_SetEmailAddress("bench@example.org");
    AMX_SetMobileNumber("+61 400 999 999", "61");
    AMX_SetTimeouts(5000, 60000);
    Check(AMX_CreateAccount(0), "create");
    AMX_SetInstallationCode(InstallationCode(service.dir + "/mail").c_str());
    Check(AMX_ConfirmAccount(), "confirm");

    const double lump = InTransactions(recipients);
    const double single = OneByOne(recipients);
    const double direct = PostedDirectly(recipients, service.port);
    Print("library, transactions of 500", recipients, lump);
    Print("library, one by one", recipients, single);
    Print("service floor, batches posted", recipients, direct);
    std::printf("lump / one by one: %.1fx faster; library lump / floor: %.2f\n", single / lump,
                direct / lump);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gateway_bench: %s\n", e.what());
    std::system((std::string("rm -rf ") + folder).c_str());
    return 1;
  }
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
