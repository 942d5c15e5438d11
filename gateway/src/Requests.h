// The requests behind the library's operations, each run inside a Call
// (under the library's lock); a failure sets the call's error and gives
// false.
#pragma once

#include "gateway/GatewayProtocol.h"

#include "LibraryCall.h"

#include <string>
#include <vector>

namespace AMX_Gateway {

// What a request needs of the account data besides account ID and e-mail:
// nothing more (Create), the installation code and the user's own number
// (Confirm), the installation code (Status, and every send).
enum class Needs { Create, Confirm, Status };

// The characters of a phone number that count: what the program's number
// rule looks at. Blanks, brackets, dashes and dots are how people write
// numbers, not part of them: "(02) 9876-5432" => "0298765432".
std::string NumberCharacters(const std::string& number);

// createAccount, confirmAccount or verifyAccount. With communications off
// the document is only prepared (for AMX_GetData) and prepared is true.
bool AccountRequest(Call& call, const char* op, Needs needs, Reply& reply, bool& prepared);

// messageStates or cancelMessages for the keys, in requests of at most
// maxTransactionMessages keys, one after another; reply holds the answers
// of them all, in the order of the keys. The first request that fails
// ends the call. A service without the operation (HTTP 404) is code 9.
bool KeysRequest(Call& call, const char* op, const std::vector<std::string>& keys, Reply& reply);

// One message of AMX_SendSMS checked and made ready for a send document:
// the number in E.164 (one that is no number at all goes on for the
// service to refuse it alone), the text in standard UTF-8 within the
// service's limit, the name cut to what the service takes.
bool MakeMessage(Call& call, const char* number, const char* text, bool repliesToEmail,
                 bool deliveryReceipt, const char* recipientName, const char* sendTime,
                 OutgoingMessage& message);

// One send request for the messages, their keys set. Messages the service
// refused make the call fail with code 7 and a text listing them; the
// accepted ones stay accepted, and AMX_GetSendResults tells which is which.
bool Submit(Call& call, std::vector<OutgoingMessage>& messages);

// A send stopped half-way (the user cancelled, or an error ended it): what
// it posted so far goes again with the same message keys when the send is
// retried, so nothing is delivered twice.
void KeepStoppedSendForRetry(LibraryState& state);

} // namespace AMX_Gateway
