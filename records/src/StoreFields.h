// The stored form of a contact and of a message: their elements in file
// order, each with the member it holds. One table per record drives both
// our reader and our writer, so the two cannot list the elements apart.
//
//   StoredForm<CContact>::kFields    => id, name, mobile, email (texts)
//   StoredForm<CSMSMessage>::kFields => type (number), id, recipients (a
//     contacts list), text, date (texts), reply, cc, delivery, later (0/1)
//
// A new element goes into the table at its place in the file, and a new
// kind of element gets a ReadField and a WriteField. Private to
// records_store.
#pragma once

#include "StoreArchiveReader.h"
#include "StoreArchiveWriter.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace AMX_Sendora {

template <class Record> struct TextField {
  const char* name;
  std::wstring Record::*member;
};

template <class Record> struct FlagField {
  const char* name;
  bool Record::*member;
};

// An enumeration, stored as its signed 32-bit number.
template <class Record, class Enum> struct NumberField {
  const char* name;
  Enum Record::*member;
};

// A contacts list stored inside the record (a message's recipients).
template <class Record> struct ListField {
  const char* name;
  CContactsList Record::*member;
};

template <class Record> struct StoredForm;

template <> struct StoredForm<CContact> {
  static constexpr const char* kClassName = "CContact";
  static constexpr auto kFields = std::make_tuple(
      TextField<CContact>{"id", &CContact::id_}, TextField<CContact>{"name", &CContact::name_},
      TextField<CContact>{"mobile", &CContact::mobileNumber_},
      TextField<CContact>{"email", &CContact::email_});
};

template <> struct StoredForm<CSMSMessage> {
  using M = CSMSMessage;
  static constexpr const char* kClassName = "CSMSMessage";
  static constexpr auto kFields = std::make_tuple(
      NumberField<M, M::Type>{"type", &M::type_}, TextField<M>{"id", &M::id_},
      ListField<M>{"recipients", &M::recipients_}, TextField<M>{"text", &M::text_},
      TextField<M>{"date", &M::date_}, FlagField<M>{"reply", &M::isReplyToPhone_},
      FlagField<M>{"cc", &M::isCCtoEmail_}, FlagField<M>{"delivery", &M::isRequestDeliveryReceipt_},
      FlagField<M>{"later", &M::isSendLater_});
};

// --- reading ---------------------------------------------------------------

template <class R> void ReadField(CStoreArchiveReader& in, R& record, const TextField<R>& field) {
  in.ReadString(field.name, record.*field.member);
}

template <class R> void ReadField(CStoreArchiveReader& in, R& record, const FlagField<R>& field) {
  record.*field.member = in.ReadBool(field.name);
}

template <class R, class E>
void ReadField(CStoreArchiveReader& in, R& record, const NumberField<R, E>& field) {
  record.*field.member = static_cast<E>(in.ReadInt(field.name));
}

template <class R> void ReadField(CStoreArchiveReader& in, R& record, const ListField<R>& field) {
  in.StartTag();
  unsigned version = 0;
  if (in.BeginObject(StoreClass::ContactsList, version))
    ReadContactsListBody(in, record.*field.member, version);
  in.EndTag(field.name);
}

// The members of one record of class version version, in file order.
template <class Record> void ReadRecord(CStoreArchiveReader& in, Record& record, unsigned version) {
  CheckClassVersion(version, 0, StoredForm<Record>::kClassName);
  std::apply([&](const auto&... field) { (ReadField(in, record, field), ...); },
             StoredForm<Record>::kFields);
}

// --- writing ---------------------------------------------------------------

template <class R>
void WriteField(CStoreArchiveWriter& out, const R& record, const TextField<R>& field) {
  out.WriteString(field.name, record.*field.member);
}

template <class R>
void WriteField(CStoreArchiveWriter& out, const R& record, const FlagField<R>& field) {
  out.WriteBool(field.name, record.*field.member);
}

template <class R, class E>
void WriteField(CStoreArchiveWriter& out, const R& record, const NumberField<R, E>& field) {
  out.WriteInt(field.name, static_cast<int32_t>(record.*field.member));
}

template <class R>
void WriteField(CStoreArchiveWriter& out, const R& record, const ListField<R>& field) {
  out.BeginObject(field.name, StoreClass::ContactsList, 0);
  WriteContactsListBody(out, record.*field.member);
  out.EndObject(field.name);
}

// The members of one record, in file order.
template <class Record> void WriteRecord(CStoreArchiveWriter& out, const Record& record) {
  std::apply([&](const auto&... field) { (WriteField(out, record, field), ...); },
             StoredForm<Record>::kFields);
}

} // namespace AMX_Sendora
