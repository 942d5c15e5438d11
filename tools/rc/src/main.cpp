// sendora-rc: the resource compiler.
//
//   sendora-rc build --out Resources.dat --texts DIR --neutral FILE --bitmaps FILE
//              [--bitmap-dir DIR]... [--plain]
//   sendora-rc list Resources.dat
//
// "build" writes the archive enciphered, as the program's data files are
// (--plain writes the archive text as it is, for reading it). "list"
// prints the languages, then one line per resource: kind, key and the
// languages that have it, tab-separated.
#include "ResourceSources.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"

#include <iostream>
#include <map>

namespace {

using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2UTF8;

// Exit code 2 marks a usage error, apart from the 1 that main returns for a failed build or list.
int Usage() {
  std::cerr << "usage: sendora-rc build --out FILE --texts DIR --neutral FILE --bitmaps FILE\n"
               "                        [--bitmap-dir DIR]... [--plain]\n"
               "       sendora-rc list FILE\n";
  return 2;
}

struct BuildOptions {
  AMX_Sendora::BuildInputs inputs;
  std::string out;
  bool plain = false;
};

// Options are read from argv[2] on, after the command. A repeated option overwrites the earlier
// value, and an option at the end without its value counts as incomplete.
bool ParseBuildOptions(int argc, char** argv, BuildOptions& options) {
  // Holds pointers into options, so each named value is written straight to its field. All four
  // are required; --bitmap-dir is handled apart because it may repeat.
  std::map<std::string, std::string*> valued{{"--out", &options.out},
                                             {"--texts", &options.inputs.textsDir},
                                             {"--neutral", &options.inputs.neutralFile},
                                             {"--bitmaps", &options.inputs.bitmapsFile}};
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--plain") {
      options.plain = true;
    } else if (arg == "--bitmap-dir" && i + 1 < argc) {
      options.inputs.bitmapDirs.push_back(argv[++i]);
    } else if (valued.count(arg) && i + 1 < argc) {
      *valued[arg] = argv[++i];
    } else {
      std::cerr << "sendora-rc: unknown or incomplete option " << arg << "\n";
      return false;
    }
  }
  // An empty value counts as missing, so --out "" is refused like an absent --out.
  for (const auto& option : valued)
    if (option.second->empty()) {
      std::cerr << "sendora-rc: " << option.first << " is missing\n";
      return false;
    }
  return true;
}

int Build(int argc, char** argv) {
  BuildOptions options;
  if (!ParseBuildOptions(argc, argv, options))
    return Usage();
  AMX::ResourceHolder holder = AMX_Sendora::BuildResources(options.inputs);
  // --plain saves the XML text of the holder; otherwise the holder's own Save writes the
  // enciphered archive.
  if (options.plain)
    AMX::Utilites::SavePlainString2File(holder.ToXml(), UTF82Wide(options.out));
  else
    holder.Save(UTF82Wide(options.out));
  return 0;
}

// Table is iterated as pairs whose second member is itself a map keyed by language, giving lines
// such as "string\tIDS_Hello\t1,2".
template <class Table> void ListTable(const char* kind, const Table& table) {
  for (const auto& key : table) {
    std::cout << kind << '\t' << Wide2UTF8(key.first) << '\t';
    const char* separator = "";
    for (const auto& lang : key.second) {
      std::cout << separator << lang.first;
      separator = ",";
    }
    std::cout << '\n';
  }
}

int List(int argc, char** argv) {
  // Only "list FILE" is accepted; any extra argument is a usage error.
  if (argc != 3)
    return Usage();
  AMX::ResourceHolder holder;
  holder.Load(UTF82Wide(argv[2]));
  const AMX::ResourceTables& tables = holder.GetTables();
  std::cout << "languages";
  for (AMX_LanguageID lang : tables.languages)
    std::cout << '\t' << lang << ' ' << Wide2UTF8(AMX::LanguageEnglishName(lang));
  std::cout << '\n';
  ListTable("long", tables.numbers);
  ListTable("string", tables.strings);
  ListTable("bitmap", tables.bitmaps);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return Usage();
  std::string command = argv[1];
  // CAMXException is caught first so its text is reported through its text() member before the
  // general std::exception handler.
  try {
    if (command == "build")
      return Build(argc, argv);
    if (command == "list")
      return List(argc, argv);
  } catch (const CAMXException& e) {
    std::cerr << "sendora-rc: " << Wide2UTF8(e.text()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "sendora-rc: " << e.what() << "\n";
    return 1;
  }
  // An unknown command falls through to the usage text.
  return Usage();
}
