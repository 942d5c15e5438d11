// How much lump sending buys: 10,000 recipients through the gateway library
// to a local sendora-gatewayd in transactions of 500 (a first send, then
// the same recipients again), next to the service's own throughput for like
// batches posted directly (the floor no client can beat; see main), and
// 2,000 of them one by one. Then the states of as many sent messages
// asked for again, as the program refreshes its history (goal: 10,000 in
// less than 1 s), and the service under load from strangers (LoadBench.h).
// Prints figures side by side; asserts nothing.
//
//   gateway_bench [path of sendora-gatewayd] [recipients] [lump|states|load]
//
// "lump" leaves out the slow one-by-one run, the states and the load (for
// profiling); "states" and "load" run theirs alone.
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"

#include "BenchService.h"
#include "LoadBench.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <random>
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
const char* const batchText = "bench: lump";
// The floor's recipients are numbered from here, apart from the library's.
const int floorRecipients = 500000;
// One request a message is slow; a part of the recipients tells its rate.
const int oneByOneRecipients = 2000;

std::string CodeInFolder(const std::string& mailDir) {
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

// The service mails the code from a queue shortly after the request.
std::string InstallationCode(const std::string& mailDir) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string code;
  while ((code = CodeInFolder(mailDir)).empty() && std::chrono::steady_clock::now() < until)
    ::usleep(50000);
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

// One transaction of the library: 500 AMX_SendSMS between begin and end,
// to the recipients numbered from first.
void LibraryBatch(int first, int count) {
  Check(AMX_BeginTransaction(1), "begin");
  for (int j = first; j < first + count; ++j)
    Check(AMX_SendSMS(Number(j).c_str(), batchText, false, false, "", "", ""), "send");
  Check(AMX_EndTransaction(), "end");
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

// Batches of the same size and text as the library's, built by the library
// itself with communications off (untimed), to recipients from first on.
std::vector<std::string> FloorDocuments(int first, int recipients) {
  AMX_EnableCommunications(false);
  std::vector<std::string> documents;
  for (int i = 0; i < recipients; i += batchSize) {
    LibraryBatch(first + i, std::min(batchSize, recipients - i));
    const char* data = nullptr;
    Check(AMX_GetData(&data), "data");
    documents.emplace_back(data);
  }
  AMX_EnableCommunications(true);
  return documents;
}

// Posts one document the way the library does (same headers, one kept-open
// connection, no proxy) and checks that the service took it.
class DirectPoster {
public:
  explicit DirectPoster(int port)
      : curl_(curl_easy_init()), url_("http://127.0.0.1:" + std::to_string(port) + "/api/v1/send") {
    for (const char* header :
         {"Content-Type: application/json", "Accept: application/json", "Expect:"})
      headers_ = curl_slist_append(headers_, header);
  }
  ~DirectPoster() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  DirectPoster(const DirectPoster&) = delete;
  DirectPoster& operator=(const DirectPoster&) = delete;

  void Post(const std::string& document) {
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, document.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(document.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    long status = 0;
    if (curl_easy_perform(curl_) != CURLE_OK ||
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
      throw std::runtime_error("direct post failed");
  }

private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string url_;
};

double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct LumpFigures {
  std::vector<double> floor;    // seconds of each batch
  std::vector<double> library;  // seconds of each batch
  double libraryCpuSeconds = 0; // this process: the library and libcurl
};

// The library's transactions to recipients 0.. taking turns with posts of
// the floor's documents, so that both meet the same size of the service's
// database and the same load from the rest of the machine. Which of the two
// goes first is drawn for each pair: the service's own periodic work (its
// database folds its log into the main file every few commits) would
// otherwise fall on the same side every time.
LumpFigures InTransactions(int recipients, DirectPoster& poster,
                           const std::vector<std::string>& floor) {
  LumpFigures figures;
  std::mt19937 coin(20261215);
  for (int i = 0, batch = 0; i < recipients; i += batchSize, ++batch) {
    const bool floorFirst = coin() % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if ((turn == 0) == floorFirst) {
        poster.Post(floor[static_cast<size_t>(batch)]);
        figures.floor.push_back(Seconds(start));
        continue;
      }
      const double cpu = CpuSeconds();
      LibraryBatch(i, std::min(batchSize, recipients - i));
      figures.library.push_back(Seconds(start));
      figures.libraryCpuSeconds += CpuSeconds() - cpu;
    }
  }
  return figures;
}

double Sum(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values)
    sum += value;
  return sum;
}

void Configure(int port, const std::string& installCode) {
  AMX_AddServerAddress("127.0.0.1", port, false);
  AMX_SetAccountID("bench");
  AMX_SetEmailAddress("bench@example.org");
  AMX_SetMobileNumber("+61 400 999 999", "61");
  AMX_SetTimeouts(5000, 60000);
  AMX_SetInstallationCode(installCode.c_str());
}

// Sends to the recipients and keeps the keys (a new send: new keys), then
// asks for their states a few times over: the refresh of a program's
// history. The states are those of messages just delivered.
void PrintStateRefresh(int recipients) {
  std::vector<std::string> keys;
  for (int i = 0; i < recipients; i += batchSize) {
    LibraryBatch(i, std::min(batchSize, recipients - i));
    const char* const* batchKeys = nullptr;
    const int count = AMX_GetSendKeys(&batchKeys);
    keys.insert(keys.end(), batchKeys, batchKeys + count);
  }
  std::vector<const char*> pointers;
  for (const std::string& key : keys)
    pointers.push_back(key.c_str());
  std::vector<AMX_MessageState> states(keys.size());
  const int rounds = 5;
  std::vector<double> seconds;
  double cpuSeconds = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    Check(AMX_GetMessageStates(pointers.data(), static_cast<int>(pointers.size()), states.data()),
          "states");
    seconds.push_back(Seconds(start));
    cpuSeconds += CpuSeconds() - cpu;
  }
  const auto delivered = std::count_if(states.begin(), states.end(), [](const AMX_MessageState& s) {
    return s.state == AMX_MS_Delivered;
  });
  std::sort(seconds.begin(), seconds.end());
  std::printf("states of %zu sent messages (%zu requests of up to %d keys), %d rounds: "
              "median %.0f ms, best %.0f ms, worst %.0f ms (goal < 1000 ms); library CPU %.1f "
              "us/message; %ld delivered\n",
              keys.size(), (keys.size() + batchSize - 1) / batchSize, batchSize, rounds,
              1e3 * seconds[rounds / 2], 1e3 * seconds.front(), 1e3 * seconds.back(),
              1e6 * cpuSeconds / rounds / static_cast<double>(keys.size()),
              static_cast<long>(delivered));
}

// The ratio of the totals, and the median of the ratios of the pairs,
// which a batch slowed down by other work on the machine does not move.
double MedianPairRatio(const LumpFigures& f) {
  std::vector<double> ratios;
  for (size_t i = 0; i < f.floor.size(); ++i)
    ratios.push_back(f.floor[i] / f.library[i]);
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

void PrintLump(const char* what, int recipients, const LumpFigures& f) {
  const double floor = Sum(f.floor);
  const double library = Sum(f.library);
  std::printf("%-24s floor %6.0f messages/s  library %6.0f messages/s  library/floor %.2f "
              "(median pair %.2f)  library CPU %4.1f us/message\n",
              what, recipients / floor, recipients / library, floor / library, MedianPairRatio(f),
              1e6 * f.libraryCpuSeconds / recipients);
}

} // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : SENDORA_GATEWAYD;
  const int recipients = argc > 2 ? std::atoi(argv[2]) : 10000;
  char folder[] = "/tmp/gateway-bench-XXXXXX";
  if (!::mkdtemp(folder))
    return 1;
  const std::string only = argc > 3 ? argv[3] : "";
  try {
    if (only == "load") {
      gateway_bench::PrintLoadFigures(path);
      std::system((std::string("rm -rf ") + folder).c_str());
      return 0;
    }
    gateway_bench::Service service(path, folder,
                                   {"--credit", "1000000", "--daily-limit", "1000000"});
    Configure(service.port, "");
    Check(AMX_CreateAccount(0), "create");
    const std::string installCode = InstallationCode(service.dir + "/mail");
    AMX_SetInstallationCode(installCode.c_str());
    Check(AMX_ConfirmAccount(), "confirm");
    if (only == "states") {
      PrintStateRefresh(recipients);
      std::system((std::string("rm -rf ") + folder).c_str());
      return 0;
    }

    // The floor: batches like the library's posted straight to the same
    // service, without the library: what the service itself takes, which no
    // client can beat. Its recipients are others than the library's, and
    // the library then starts afresh, so that the first send meets every
    // number for the first time as a program's first send does.
    // Building the floor's documents is the library's own work alone (no
    // service in the way), for numbers it meets for the first time.
    const auto alone = Clock::now();
    const double aloneCpu = CpuSeconds();
    const std::vector<std::string> floorFirst = FloorDocuments(floorRecipients, recipients);
    const double aloneWall = Seconds(alone);
    const double aloneCpuSeconds = CpuSeconds() - aloneCpu;
    const std::vector<std::string> floorAgain = FloorDocuments(floorRecipients, recipients);
    AMX_Internal::ResetConfig();
    Configure(service.port, installCode);
    DirectPoster poster(service.port);
    const LumpFigures first = InTransactions(recipients, poster, floorFirst);
    const LumpFigures again = InTransactions(recipients, poster, floorAgain);
    std::printf("%d recipients in transactions of %d:\n", recipients, batchSize);
    PrintLump("  first send", recipients, first);
    PrintLump("  same recipients again", recipients, again);
    std::printf("  library alone, first send (communications off): %.1f us/message, CPU %.1f "
                "us/message\n",
                1e6 * aloneWall / recipients, 1e6 * aloneCpuSeconds / recipients);
    if (only != "lump") {
      const int some = std::min(recipients, oneByOneRecipients);
      const double single = some / OneByOne(some);
      std::printf("one by one, %d recipients: %.0f messages/s; lump sending is %.1fx faster\n",
                  some, single, recipients / Sum(first.library) / single);
      PrintStateRefresh(recipients);
      gateway_bench::PrintLoadFigures(path);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gateway_bench: %s\n", e.what());
    std::system((std::string("rm -rf ") + folder).c_str());
    return 1;
  }
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
