// sendora-data: looks into the program's data files and makes new ones.
//
//   sendora-data show <file>                the file as plain XML on stdout
//   sendora-data unpack <in.dat> <out.xml>  the same into a file
//   sendora-data pack <plain.xml> <out.dat> a plain XML file, enciphered
//
// The kind of a file is told by the root object of its archive. Every file
// goes through the program's own loader and is written again by the
// program's own code, so what the tool accepts the program accepts, and
// sealed credentials stay sealed.
//
// Exit status: 0 done; 1 a file was refused (the loader's text on stderr);
// 2 wrong usage.
#include "Common/AMX_ResourceHolder.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"
#include "records/Settings.h"

#include <cstring>
#include <functional>
#include <iostream>
#include <string>

using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2UTF8;

namespace {

// Loads a plain archive text with the program's loader and writes it again;
// the loader raises CAMXException when it refuses the text.
using Reserialise = std::function<std::string(const std::string& plainXml)>;

struct FileKind {
  const char* rootElement;
  Reserialise reserialise;
};

// The text of the first <tag>...</tag>, "" when there is none.
std::string ElementText(const std::string& xml, const std::string& tag) {
  const size_t open = xml.find("<" + tag + ">");
  if (open == std::string::npos)
    return std::string();
  const size_t begin = open + tag.size() + 2;
  const size_t end = xml.find("</" + tag + ">", begin);
  return end == std::string::npos ? std::string() : xml.substr(begin, end - begin);
}

// A sealed credential this user's key cannot open would be written back
// empty: refuse the file instead of losing the credential quietly.
void CheckCredentialsOpened(const std::string& plainXml, const CSettings& settings) {
  const std::pair<const char*, const std::wstring*> credentials[] = {
      {"installCode", &settings.installCode_},
      {"proxyPassword", &settings.proxyPassword_},
      {"smtpPassword", &settings.smtpPassword_}};
  for (const auto& [tag, value] : credentials) {
    if (value->empty() && ElementText(plainXml, tag).rfind("sealed:", 0) == 0)
      throw CAMXException(L"The stored " + UTF82Wide(tag) +
                          L" cannot be opened with this user's key; the file was left as it is");
  }
}

std::string ReserialiseSettings(const std::string& plainXml) {
  CSettings settings;
  settings.LoadXml(plainXml);
  CheckCredentialsOpened(plainXml, settings);
  return settings.ToXml();
}

std::string ReserialiseResources(const std::string& plainXml) {
  AMX::ResourceHolder resources;
  resources.LoadXml(plainXml);
  return resources.ToXml();
}

// Messages are shown as stored: no due reminder turns into a sent message.
std::string ReserialiseMessages(const std::string& plainXml) {
  CSMSMessageList messages;
  messages.LoadXml(plainXml, L"");
  return messages.ToXml();
}

std::string ReserialiseContacts(const std::string& plainXml) {
  CContactsList contacts;
  contacts.LoadXml(plainXml);
  return contacts.ToXml();
}

const FileKind fileKinds[] = {
    {"settings", ReserialiseSettings},
    {"AMX_Resource", ReserialiseResources},
    {"messages", ReserialiseMessages},
    {"recipients", ReserialiseContacts},
};

// The element that follows <boost_serialization ...>:
//   "...<boost_serialization signature=... version=\"18\">\n<settings class_id=..." => "settings"
std::string RootElementName(const std::string& xml) {
  const size_t envelope = xml.find("<boost_serialization");
  if (envelope == std::string::npos)
    return std::string();
  const size_t open = xml.find('<', xml.find('>', envelope));
  if (open == std::string::npos)
    return std::string();
  const size_t end = xml.find_first_of(" \t\r\n/>", open + 1);
  return end == std::string::npos ? std::string() : xml.substr(open + 1, end - open - 1);
}

// The file's content as plain XML written by the program's own code.
std::string Normalise(const std::string& path) {
  const std::string content = AMX::Utilites::LoadFile2String(UTF82Wide(path), "<?xml version=");
  const std::string root = RootElementName(content);
  for (const FileKind& kind : fileKinds) {
    if (root == kind.rootElement)
      return kind.reserialise(content);
  }
  throw CAMXException(L"Unknown kind of data file (root element <" + UTF82Wide(root) + L">): " +
                      UTF82Wide(path));
}

int Usage() {
  std::cerr << "usage: sendora-data show <file>\n"
               "       sendora-data unpack <in.dat> <out.xml>\n"
               "       sendora-data pack <plain.xml> <out.dat>\n";
  return 2;
}

int Run(const std::string& command, int argc, char** argv) {
  if (command == "show" && argc == 3) {
    std::cout << Normalise(argv[2]);
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (command == "unpack" && argc == 4) {
    AMX::Utilites::SavePlainString2File(Normalise(argv[2]), UTF82Wide(argv[3]));
    return 0;
  }
  if (command == "pack" && argc == 4) {
    AMX::Utilites::SaveString2File(Normalise(argv[2]), UTF82Wide(argv[3]));
    return 0;
  }
  return Usage();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return Usage();
  try {
    return Run(argv[1], argc, argv);
  } catch (const CAMXException& e) {
    std::cerr << Wide2UTF8(e.text()) << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  }
  return 1;
}
