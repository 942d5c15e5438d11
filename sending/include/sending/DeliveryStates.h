// What became of the SMS that went: the service is asked for the states of
// the deliveries that are not settled yet, and the answers go into the
// message store.
//
//   CStateRefresher refresher(store, post, [&](const StateRefresh& r) { ... });
//   refresher.Refresh();   // GUI thread; asks on a worker thread, then
//                          // post()s the applying back to the GUI thread
//
// Worth asking are the deliveries, with a key, of Sent and Reminder records
// dated within the last two days or later, that are not final. Answers are
// applied to a copy of the store, written to Messages.dat when something
// changed, and the copy then replaces the store. A service without states
// (code 9) ends the asking until the next start; other failures (no
// network) are logged and the next refresh tries again.
//
// The store, Refresh and the done callback belong to the GUI thread.
#pragma once

#include "records/SMSMessage.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace AMX_Sendora {

// How far back the states are followed: older messages are left as they are.
const std::time_t kStatesFollowedSeconds = 2 * 24 * 3600;

// One delivery of the store, by its record and place, with the key asked.
struct DeliveryRef {
  uint32_t messageID = 0;
  std::size_t index = 0;
  std::string key; // UTF-8, as the library takes it
};

// The deliveries worth asking about at now, in store order.
std::vector<DeliveryRef> DeliveriesWorthAsking(const CSMSMessageList& store, std::time_t now);

// The service's answer for one key, in the store's terms.
struct DeliveryState {
  CDelivery::State state = CDelivery::Unknown;
  std::wstring changed; // local date text; empty: none
  std::wstring reason;
};

struct StatesAnswer {
  bool ok = false;
  int errorCode = 0; // the library's, when !ok
  std::wstring errorText;
  std::vector<DeliveryState> states; // one per key asked, when ok
};

// Asks the library (blocks on the network; any thread).
StatesAnswer AskStates(const std::vector<DeliveryRef>& refs);

// A delivery whose state or reason the service changed.
struct DeliveryChange {
  uint32_t messageID = 0;
  std::size_t index = 0;
  CDelivery before;
  CDelivery after;
};

// The changes the answers make to store: a delivery that is no longer
// there under its key is left alone, as is one the service does not know
// (a mailed request may not have reached it yet).
std::vector<DeliveryChange> ChangesOf(const CSMSMessageList& store,
                                      const std::vector<DeliveryRef>& refs,
                                      const std::vector<DeliveryState>& states);

// What one refresh did.
struct StateRefresh {
  bool asked = false;                  // the service answered
  bool notOffered = false;             // the service has no states (code 9)
  std::wstring error;                  // why the asking failed, otherwise empty
  std::vector<DeliveryChange> changes; // applied to the store
  std::wstring saveError;              // the store changed, but Messages.dat could not be written
};

class CStateRefresher {
public:
  // Runs a task on the GUI thread, later.
  using Post = std::function<void(std::function<void()> task)>;
  using Done = std::function<void(const StateRefresh& result)>;
  using Clock = std::function<std::time_t()>;

  CStateRefresher(CSMSMessageList& store, Post post, Done done);
  // Waits for a request under way; its answer is dropped.
  ~CStateRefresher();
  CStateRefresher(const CStateRefresher&) = delete;
  CStateRefresher& operator=(const CStateRefresher&) = delete;

  // Starts asking unless a refresh runs, the service has no states, or
  // nothing is worth asking; true when it started.
  bool Refresh();
  bool Running() const { return running_; }
  // False once the service said it keeps no states.
  bool StatesAvailable() const { return available_; }
  // Something is worth asking now.
  bool WorthAsking() const;
  void SetClock(Clock clock) { clock_ = std::move(clock); }

private:
  void Apply(const std::vector<DeliveryRef>& refs, const StatesAnswer& answer);
  void Join();

  CSMSMessageList& store_;
  Post post_;
  Done done_;
  Clock clock_;
  bool running_ = false;
  bool available_ = true;
  std::thread worker_;
  // Tasks posted by a worker run only while the refresher lives.
  std::shared_ptr<CStateRefresher*> self_;
};

} // namespace AMX_Sendora
