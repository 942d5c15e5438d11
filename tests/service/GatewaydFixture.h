// The real sendora-gatewayd for one test over HTTP on loopback, with the
// requests of one account (kAccount) and its mail folder.
#pragma once

#include "GatewaydProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace gatewayd_test {

using nlohmann::json;
using sendora_test::ReadFile;
using sendora_test::TempDir;

inline const char* const kAccount = "4711";
inline const char* const kEmail = "anna@example.org";
inline const char* const kNumber = "+4915112345678";

inline int64_t UtcNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class GatewaydTest : public ::testing::Test {
protected:
  void Start(std::vector<std::string> args = {}) {
    service_ = std::make_unique<CGatewaydProcess>(dir_.Path(), std::move(args));
    at_.port = service_->Port();
  }

  json Client(const std::string& code, const std::string& email = kEmail) const {
    return {{"accountID", kAccount},
            {"email", email},
            {"installCode", code},
            {"mobile", "+61400123456"},
            {"language", 1},
            {"data", {{"From:Release", "3.0.0"}, {"Sender:Product", "Sendora3"}}}};
  }

  json Doc(const std::string& op, const std::string& code = "") const {
    return {{"protocol", 1}, {"op", op}, {"client", Client(code)}};
  }

  HttpReply Call(const std::string& op, const std::string& code = "") {
    return Post(at_, op, Doc(op, code));
  }

  // A vector, because nlohmann reads a braced list of one element as that
  // element, not as an array.
  HttpReply SendBatch(const std::vector<json>& messages, int64_t utcOffset = 0) {
    json doc = Doc("send", code_);
    doc["messages"] = messages;
    doc["utcOffset"] = utcOffset;
    return Post(at_, "send", doc);
  }

  // Create, read the code from the mail folder, confirm.
  void CreateAndConfirm() {
    const std::size_t before = MailsIn(dir_ / "mail").size();
    ASSERT_EQ(Call("createAccount").doc.value("ok", false), true);
    const auto mails = WaitForMails(dir_ / "mail", before + 1);
    ASSERT_GT(mails.size(), before);
    code_ = CodeInMail(mails.back());
    ASSERT_FALSE(code_.empty());
    ASSERT_EQ(Call("confirmAccount", code_).doc.value("ok", false), true);
  }

  std::vector<json> Outbox() const {
    std::vector<json> lines;
    std::istringstream in(ReadFile(dir_ / "outbox.jsonl"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(json::parse(line));
    return lines;
  }

  bool InOutbox(const std::string& text) const {
    for (const json& line : Outbox())
      if (line["text"] == text)
        return true;
    return false;
  }

  // The service still answers a normal request.
  void ExpectStillServing() {
    ASSERT_TRUE(service_->Running());
    const HttpReply r = Call("verifyAccount", "WRONG-CODE");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.doc.value("code", 0), 2012);
  }

  TempDir dir_;
  std::unique_ptr<CGatewaydProcess> service_;
  Endpoint at_;
  std::string code_;
};

} // namespace gatewayd_test
