// Speed of the stores and the address book, printed next to floors measured
// in the same run on the same bytes. Figures only; nothing is asserted.
//
//   cmake --build <build> --target records_bench && <build>/bench/records_bench [work folder]
//
// Saving runs in this process, best of three, each next to its floor:
//   save floor      the same records written as XML by pugixml, enciphered
//                   and written atomically by SaveString2File
//   Save            CSMSMessageList::Save
//   archive library the archive library's writer, which Save used before,
//                   enciphered and written the same way
// Every load runs in a fresh child process (cold start: no warm allocator,
// no singletons yet), which reports its time and peak memory:
//   read+decipher   LoadFile2String alone: the least any load must do
//   pugixml         read+decipher, then pugixml parses the same text
//   Load            CSMSMessageList::Load
// The loads run in rounds (SENDORA_BENCH_ROUNDS, default 7) whose order
// alternates, so a change in how busy the machine is reaches both sides of
// the ratio; each figure is printed as its median and range over the rounds,
// with the machine's load average before and after.
#include "ArchiveOracle.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "records/SMSMessage.h"
#include "records/WindowsAddrBook.h"

#include "support/Spread.h"

#include <pugixml.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of one call of work, measured on the steady clock so that clock changes during a run
// do not distort it.
double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Largest resident size this process has reached so far; on Linux ru_maxrss is in kilobytes, so
// dividing by 1024 gives megabytes. Each load step runs in its own child, so this is that step's
// peak alone.
double PeakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Each char of the native narrow path becomes one wchar_t, as the AMX file functions and the
// stores take wide paths.
std::wstring Wide(const fs::path& path) {
  return std::wstring(path.native().begin(), path.native().end());
}

// Builds message i deterministically, so every run and every store size gets the same records:
// every fifth (i = 0, 5, 10 …) is a Draft, the rest Sent, each with three recipients of which only
// the first has an email.
CSMSMessage SampleMessage(std::size_t i) {
  CSMSMessage message(i % 5 == 0 ? CSMSMessage::Draft : CSMSMessage::Sent, true, false, false);
  message.date_ = AMX_Sendora::DateText(1700000000 + static_cast<std::time_t>(i) * 97 % 86400000);
  message.text_ = L"Meeting moved to " + std::to_wstring(i % 24) +
                  L":30, please bring the quarterly figures. Gr\u00fc\u00dfe";
  for (int r = 0; r < 3; ++r) {
    CContact contact(L"Recipient " + std::to_wstring((i + r) % 5000),
                     L"+61 412 " + std::to_wstring(100000 + (i * 3 + r) % 900000),
                     r == 0 ? L"someone@example.com" : L"");
    message.recipients_.data_.push_back(contact);
  }
  return message;
}

// Child process: one measured step, printed as "seconds peakMB".
int Child(const std::string& step, const fs::path& file) {
  // Stays 0 for an unknown step, so the parent still reads two numbers and prints a zero time.
  double seconds = 0;
  if (step == "read") {
    // The "<?xml version=" argument is passed unchanged to every read, so all load steps read the
    // file the same way.
    seconds = Seconds([&] { AMX::Utilites::LoadFile2String(Wide(file), "<?xml version="); });
  } else if (step == "pugixml") {
    seconds = Seconds([&] {
      const std::string text = AMX::Utilites::LoadFile2String(Wide(file), "<?xml version=");
      pugi::xml_document doc;
      // A parse failure aborts the child before it prints, so the parent's fscanf fails and
      // reports the step as failed, rather than timing a load that did nothing.
      if (!doc.load_buffer(text.data(), text.size()))
        std::abort();
    });
  } else if (step == "load") {
    // The store is built outside the timed lambda, so only Load itself is counted.
    CSMSMessageList store;
    seconds = Seconds([&] { store.Load(Wide(file)); });
  } else if (step == "wab-read") {
    // The address book floor: the raw bytes of the vCard file read into memory, with no parsing.
    seconds = Seconds([&] {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    });
  } else if (step == "wab") {
    // Constructing the book is not timed; only Reload is.
    CWAB wab(L"<Group>", Wide(file));
    seconds = Seconds([&] { wab.Reload(); });
  }
  std::printf("%.4f %.1f\n", seconds, PeakMB());
  return 0;
}

// Zero in either field means the figure was not measured or the child failed; SpreadRow and Row
// test for that.
struct Figure {
  double seconds = 0;
  double peakMB = 0;
};

Figure RunChild(const char* self, const std::string& step, const fs::path& file) {
  // The child is this same program started again with --child, so self must be a path that runs
  // it; the file path is wrapped in single quotes for the shell.
  const std::string command = std::string(self) + " --child " + step + " '" + file.string() + "'";
  Figure figure;
  // When popen or the child fails, the figure is returned as zeros.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %lf", &figure.seconds, &figure.peakMB) != 2)
      std::fprintf(stderr, "child %s failed\n", step.c_str());
    pclose(pipe);
  }
  return figure;
}

void Row(const char* what, const Figure& figure, const Figure& floor) {
  // The ratio is printed as 0 rather than dividing by a zero floor.
  std::printf("  %-28s %8.3f s  %7.1f MB peak  %5.2fx floor\n", what, figure.seconds, figure.peakMB,
              floor.seconds > 0 ? figure.seconds / floor.seconds : 0.0);
}

int Rounds() {
  const char* rounds = std::getenv("SENDORA_BENCH_ROUNDS");
  // Any value that is unset, zero, negative or not a number gives the default: "3" gives 3 rounds,
  // "0" or "abc" gives 7.
  return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 7;
}

// The seconds of each round of the cold loads, and the peak memory of the
// last one.
struct LoadRounds {
  std::vector<double> read, pugixml, load, ratio;
  // Only the last round's peak memory is kept, as peak memory is printed once per row.
  Figure lastPugixml, lastLoad;
};

LoadRounds MeasureLoads(const char* self, const fs::path& file, int rounds) {
  LoadRounds r;
  for (int round = 0; round < rounds; ++round) {
    // The floor is measured first in every round; only pugixml and Load swap places.
    r.read.push_back(RunChild(self, "read", file).seconds);
    // Even rounds run pugixml then Load, odd rounds Load then pugixml, so with 7 rounds pugixml
    // goes first four times and Load three.
    const bool loadFirst = round % 2 == 1;
    if (loadFirst)
      r.lastLoad = RunChild(self, "load", file);
    r.lastPugixml = RunChild(self, "pugixml", file);
    if (!loadFirst)
      r.lastLoad = RunChild(self, "load", file);
    r.pugixml.push_back(r.lastPugixml.seconds);
    r.load.push_back(r.lastLoad.seconds);
    // A round whose pugixml child failed adds no ratio, so ratio may hold fewer entries than load.
    if (r.lastPugixml.seconds > 0)
      r.ratio.push_back(r.lastLoad.seconds / r.lastPugixml.seconds);
  }
  return r;
}

void SpreadRow(const char* what, const std::vector<double>& seconds, const Figure& last) {
  // Spread sorts a copy; with an even count the median is the mean of the two middle values.
  const bench::Spread spread = bench::Spread::Of(seconds);
  std::printf("  %-28s median %7.3f s  range %7.3f to %7.3f s", what, spread.median, spread.low,
              spread.high);
  if (last.peakMB > 0)
    std::printf("  %7.1f MB peak", last.peakMB);
  std::printf("\n");
}

void PrintLoads(const LoadRounds& r, double loadBefore, double loadAfter) {
  std::printf("  cold loads, %zu rounds, machine load average %.1f before, %.1f after\n",
              r.load.size(), loadBefore, loadAfter);
  // An empty Figure leaves out the peak column, as the floor's memory is not reported.
  SpreadRow("read+decipher (floor)", r.read, Figure{});
  SpreadRow("read+decipher+pugixml", r.pugixml, r.lastPugixml);
  SpreadRow("Load", r.load, r.lastLoad);
  const bench::Spread ratio = bench::Spread::Of(r.ratio);
  std::printf("  Load / pugixml: median %.2f, range %.2f to %.2f (goal at most 1.10)\n",
              ratio.median, ratio.low, ratio.high);
}

// pugixml hands the serialized document over in chunks; each is appended, so text holds the whole
// document after save returns.
class StringWriter : public pugi::xml_writer {
public:
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
  std::string text;
};

void AddText(pugi::xml_node parent, const char* name, const std::wstring& text) {
  // pugixml stores narrow text, so each wide field is converted to UTF-8 first.
  parent.append_child(name).text().set(AMX::Convert::Wide2UTF8(text).c_str());
}

void AddNumber(pugi::xml_node parent, const char* name, long long value) {
  parent.append_child(name).text().set(value);
}

// The class attributes the archive writes at a class's first object.
void AddClass(pugi::xml_node node, int classID) {
  // Called only for the first node of each kind, which the first-item and first-contact flags
  // below enforce.
  node.append_attribute("class_id") = classID;
  node.append_attribute("tracking_level") = 0;
  node.append_attribute("version") = 0;
}

// The floor of a save: the same records, in the same order and the same
// element structure, as a pugixml document turned into UTF-8 text.
std::string PugiXml(const CSMSMessageList& store) {
  std::vector<const CSMSMessage*> messages;
  for (std::size_t i = 0; i < store.GetCount(CSMSMessageList::All); ++i)
    messages.push_back(&store.Get(CSMSMessageList::All, i));
  // Dates are compared as text, and the stable sort keeps records with equal dates in the order
  // the store returns them.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const CSMSMessage* a, const CSMSMessage* b) { return a->date_ < b->date_; });
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  declaration.append_attribute("standalone") = "yes";
  doc.append_child(pugi::node_doctype).set_value("boost_serialization");
  pugi::xml_node envelope = doc.append_child("boost_serialization");
  envelope.append_attribute("signature") = "serialization::archive";
  envelope.append_attribute("version") = 18;
  pugi::xml_node root = envelope.append_child("messages");
  AddClass(root, 0);
  pugi::xml_node data = root.append_child("data");
  AddClass(data, 1);
  AddNumber(data, "count", static_cast<long long>(messages.size()));
  AddNumber(data, "item_version", 0);
  bool firstItem = true;
  // Shared across all messages, so only the first contact of the whole document gets class
  // attributes, not the first of each message.
  bool firstContact = true;
  for (const CSMSMessage* m : messages) {
    pugi::xml_node item = data.append_child("item");
    if (std::exchange(firstItem, false))
      AddClass(item, 2);
    AddNumber(item, "type", m->type_);
    AddText(item, "id", m->id_);
    pugi::xml_node recipients = item.append_child("recipients");
    pugi::xml_node list = recipients.append_child("data");
    AddNumber(list, "count", static_cast<long long>(m->recipients_.data_.size()));
    AddNumber(list, "item_version", 0);
    for (const CContact& c : m->recipients_.data_) {
      pugi::xml_node contact = list.append_child("item");
      if (std::exchange(firstContact, false))
        AddClass(contact, 5);
      AddText(contact, "id", c.id_);
      AddText(contact, "name", c.name_);
      AddText(contact, "mobile", c.mobileNumber_);
      AddText(contact, "email", c.email_);
    }
    AddText(item, "text", m->text_);
    AddText(item, "date", m->date_);
    AddNumber(item, "reply", m->isReplyToPhone_);
    AddNumber(item, "cc", m->isCCtoEmail_);
    AddNumber(item, "delivery", m->isRequestDeliveryReceipt_);
    AddNumber(item, "later", m->isSendLater_);
  }
  StringWriter writer;
  doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
  // Moving the text out avoids copying a document of many megabytes.
  return std::move(writer.text);
}

double Best(int runs, const std::function<void()>& work) {
  // Starts high so the first run always replaces it; with runs of 0 the result is 1e9.
  double best = 1e9;
  for (int run = 0; run < runs; ++run)
    best = std::min(best, Seconds(work));
  return best;
}

void BenchMessages(const char* self, const fs::path& folder, std::size_t count) {
  const fs::path file = folder / ("Messages-" + std::to_string(count) + ".dat");
  const fs::path floorFile = folder / ("floor-" + std::to_string(count) + ".dat");
  const fs::path boostFile = folder / ("archive-library-" + std::to_string(count) + ".dat");
  CSMSMessageList store;
  try {
    store.Load(Wide(file)); // only to set the path: the file does not exist yet
  } catch (...) {
  }
  for (std::size_t i = 0; i < count; ++i)
    store.AddMessage(SampleMessage(i));

  const int runs = 3;
  double floor = 1e9, save = 1e9, boost = 1e9;
  // The three writers take turns within each of the three passes, and each keeps its own minimum,
  // so a slow moment of the machine does not fall on one writer only.
  for (int run = 0; run < runs; ++run) {
    floor = std::min(
        floor, Best(1, [&] { AMX::Utilites::SaveString2File(PugiXml(store), Wide(floorFile)); }));
    save = std::min(save, Best(1, [&] { store.Save(); }));
    boost =
        std::min(boost, Best(1, [&] {
                   AMX::Utilites::SaveString2File(archive_oracle::ToXml(store), Wide(boostFile));
                 }));
  }
  // Builds the archive text without writing it, separating text building from enciphering and
  // writing.
  const double writerAlone = Best(runs, [&] { store.ToXml(); });

  // The file exists only because Save ran above; file_size would throw otherwise.
  std::printf("Messages.dat, %zu messages of 3 recipients, %.1f MB\n", count,
              fs::file_size(file) / 1048576.0);
  const double loadBefore = bench::LoadAverage();
  const LoadRounds loads = MeasureLoads(self, file, Rounds());
  // The median of the rounds is the figure Save is compared with in the summary line.
  const double load = bench::Spread::Of(loads.load).median;
  std::printf("  %-28s %8.3f s\n", "save floor (pugixml)", floor);
  std::printf("  %-28s %8.3f s  %5.2fx floor  (archive text alone %.3f s)\n", "Save", save,
              save / floor, writerAlone);
  std::printf("  %-28s %8.3f s  %5.2fx floor\n", "Save via archive library", boost, boost / floor);
  std::printf(
      "  save floor %.3f s | Save %.3f s | Load %.3f s | Save/floor %.2f | Save/Load %.2f\n", floor,
      save, load, save / floor, save / load);
  PrintLoads(loads, loadBefore, bench::LoadAverage());
}

void BenchAddressBook(const char* self, const fs::path& folder) {
  const int people = 10000;
  const fs::path file = folder / "book.vcf";
  {
    std::ofstream out(file, std::ios::binary);
    // Each person card has a NOTE folded onto a second line that starts with a space, so Reload
    // must join folded lines.
    for (int i = 0; i < people; ++i)
      out << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p-" << i << "\r\nN:Person;" << i
          << ";;;\r\nFN:Person " << i << "\r\nTEL;TYPE=CELL:+61 412 " << 100000 + i
          << "\r\nTEL;TYPE=HOME:02 9999 " << i << "\r\nEMAIL;TYPE=INTERNET:p" << i
          << "@example.com\r\nNOTE:A note that is folded\r\n"
          << "  over two lines\r\nEND:VCARD\r\n";
    // Group g lists persons g*100 to g*100+99 as members; group 3, for example, holds p-300 to
    // p-399, so the 100 groups cover each person exactly once.
    for (int g = 0; g < 100; ++g) {
      out << "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nUID:urn:uuid:g-" << g << "\r\nFN:Group "
          << g << "\r\n";
      for (int m = 0; m < 100; ++m)
        out << "MEMBER:urn:uuid:p-" << g * 100 + m << "\r\n";
      out << "END:VCARD\r\n";
    }
  }
  std::printf("vCard book, %d persons + 100 groups, %.1f MB\n", people,
              fs::file_size(file) / 1048576.0);
  const Figure read = RunChild(self, "wab-read", file);
  const Figure reload = RunChild(self, "wab", file);
  // The floor is its own reference, so its ratio is always 1.00.
  Row("read file (floor)", read, read);
  Row("CWAB::Reload (cold process)", reload, read);
}

// 10,000 recipients reached through groups nested three deep (a tree of
// groups over 100 leaf groups of 100 persons, plus cross links and a cycle).
void BenchExpand() {
  // Reload does nothing, so the book holds only what AddContacts puts in it below and the timing
  // excludes file reading.
  class CBook : public CAddressBookBase {
  public:
    bool Reload() override { return true; }
  } book;
  CContactsList persons;
  for (int i = 0; i < 10000; ++i) {
    CContact person(L"Person " + std::to_wstring(i), L"+61 412 " + std::to_wstring(100000 + i),
                    L"");
    person.id_ = L"p-" + std::to_wstring(i);
    persons.data_.push_back(person);
    // Person i goes into leaf-(i/100): person 4321 into leaf-43.
    book.AddContact2Group(L"leaf-" + std::to_wstring(i / 100), person.id_);
  }
  CContactsList groups;
  const auto group = [&](const std::wstring& id) {
    CContact g(id, L"<Group>", L"");
    g.id_ = id;
    g.isGroup_ = true;
    groups.data_.push_back(g);
  };
  for (int i = 0; i < 100; ++i) {
    group(L"leaf-" + std::to_wstring(i));
    book.AddContact2Group(L"mid-" + std::to_wstring(i / 10), L"leaf-" + std::to_wstring(i));
    // Each leaf lies in two mid groups: leaf-15 in mid-1 and mid-6. For leaf-9 both give mid-0.
    book.AddContact2Group(L"mid-" + std::to_wstring((i + 1) % 10), L"leaf-" + std::to_wstring(i));
  }
  for (int i = 0; i < 10; ++i) {
    group(L"mid-" + std::to_wstring(i));
    book.AddContact2Group(L"top", L"mid-" + std::to_wstring(i));
  }
  group(L"top");
  // top holds mid-0, mid-0 holds leaf-0, and leaf-0 now holds top, closing the cycle the expansion
  // must stop at.
  book.AddContact2Group(L"leaf-0", L"top");
  book.AddContacts(persons);
  // 100 leaf, 10 mid and the top group make the 111 groups in the printout.
  book.AddContacts(groups);

  CContactsList input;
  // The last group added is top; the 1000 persons at every seventh index (0 to 6993) are already
  // reached through top, so the input also carries duplicates.
  input.data_.push_back(groups.data_.back());
  for (int i = 0; i < 1000; ++i)
    input.data_.push_back(persons.data_[static_cast<std::size_t>(i * 7)]);
  CContactsList result;
  double best = 1e9;
  for (int run = 0; run < 5; ++run)
    best = std::min(best, Seconds([&] { result = book.ExpandList(input); }));
  double floor = 1e9;
  for (int run = 0; run < 5; ++run)
    floor = std::min(floor, Seconds([&] {
                       CContactsList copy;
                       // The floor copies every non-group contact of the book once, which is the
                       // least an expansion to all persons must do.
                       for (const auto& entry : book.Contacts())
                         if (!entry.second.isGroup_)
                           copy.data_.push_back(entry.second);
                     }));
  std::printf("ExpandList, %zu recipients through 111 nested groups\n", result.data_.size());
  std::printf("  %-28s %8.4f s\n", "copy 10,000 contacts (floor)", floor);
  std::printf("  %-28s %8.4f s  %5.2fx floor\n", "ExpandList (best of 5)", best, best / floor);
}

} // namespace

int main(int argc, char** argv) {
  // The child mode runs a single load step and exits before any folder is made.
  if (argc == 4 && std::string(argv[1]) == "--child")
    return Child(argv[2], argv[3]);
  const fs::path folder =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "sendora-bench";
  fs::create_directories(folder);
  // Both store sizes share the folder; their file names carry the count, so neither overwrites the
  // other.
  for (std::size_t count : {10000u, 100000u})
    BenchMessages(argv[0], folder, count);
  BenchAddressBook(argv[0], folder);
  BenchExpand();
  // The generated stores and the vCard book are all removed.
  fs::remove_all(folder);
  return 0;
}
