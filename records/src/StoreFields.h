// The stored form of a contact and of a message: their elements in file
// order, each with the member it holds. One table per record drives both
// our reader and our writer, so the two cannot list the elements apart.
//
//   StoredForm<CContact>::kFields    => id, name, mobile, email (texts)
//   StoredForm<CSMSMessage>::kFields => type (number), id, recipients (a
//     contacts list), text, date (texts), reply, cc, delivery, later (0/1),
//     and from class version 1 on deliveries (a sequence of CDelivery)
//   StoredForm<CDelivery>::kFields => name, number, key (texts), state
//     (number), at, reason (texts)
//
// A new element goes into the table at its place in the file (a record
// gains elements only at its end, under a new class version: kVersion), and
// a new kind of element gets a ReadField and a WriteField. Private to
// records_store.
#pragma once

#include "StoreArchiveReader.h"
#include "StoreArchiveWriter.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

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

// A sequence of records of their own, present from the record's class
// version since on (absent, and left empty, in older files).
template <class Record, class Item> struct SequenceField {
  const char* name;
  std::vector<Item> Record::*member;
  StoreClass sequence;
  StoreClass item;
  unsigned since;
};

template <class Record> struct StoredForm;

template <> struct StoredForm<CContact> {
  static constexpr const char* kClassName = "CContact";
  static constexpr unsigned kVersion = 0;
  static constexpr auto kFields = std::make_tuple(
      TextField<CContact>{"id", &CContact::id_}, TextField<CContact>{"name", &CContact::name_},
      TextField<CContact>{"mobile", &CContact::mobileNumber_},
      TextField<CContact>{"email", &CContact::email_});
};

template <> struct StoredForm<CDelivery> {
  using D = CDelivery;
  static constexpr const char* kClassName = "CDelivery";
  static constexpr unsigned kVersion = 0;
  static constexpr auto kFields =
      std::make_tuple(TextField<D>{"name", &D::name_}, TextField<D>{"number", &D::number_},
                      TextField<D>{"key", &D::key_}, NumberField<D, D::State>{"state", &D::state_},
                      TextField<D>{"at", &D::changed_}, TextField<D>{"reason", &D::reason_});
};

template <> struct StoredForm<CSMSMessage> {
  using M = CSMSMessage;
  static constexpr const char* kClassName = "CSMSMessage";
  // Version 0 has no deliveries; a file without any is written as version
  // 0, so that older programs still read it.
  static constexpr unsigned kVersion = 1;
  static constexpr auto kFields = std::make_tuple(
      NumberField<M, M::Type>{"type", &M::type_}, TextField<M>{"id", &M::id_},
      ListField<M>{"recipients", &M::recipients_}, TextField<M>{"text", &M::text_},
      TextField<M>{"date", &M::date_}, FlagField<M>{"reply", &M::isReplyToPhone_},
      FlagField<M>{"cc", &M::isCCtoEmail_}, FlagField<M>{"delivery", &M::isRequestDeliveryReceipt_},
      FlagField<M>{"later", &M::isSendLater_},
      SequenceField<M, CDelivery>{"deliveries", &M::deliveries_, StoreClass::DeliverySequence,
                                  StoreClass::Delivery, 1});
};

// --- reading ---------------------------------------------------------------

template <class Record> void ReadRecord(CStoreArchiveReader& in, Record& record, unsigned version);

template <class R>
void ReadField(CStoreArchiveReader& in, R& record, const TextField<R>& field, unsigned) {
  in.ReadString(field.name, record.*field.member);
}

template <class R>
void ReadField(CStoreArchiveReader& in, R& record, const FlagField<R>& field, unsigned) {
  record.*field.member = in.ReadBool(field.name);
}

template <class R, class E>
void ReadField(CStoreArchiveReader& in, R& record, const NumberField<R, E>& field, unsigned) {
  record.*field.member = static_cast<E>(in.ReadInt(field.name));
}

template <class R>
void ReadField(CStoreArchiveReader& in, R& record, const ListField<R>& field, unsigned) {
  in.StartTag();
  unsigned version = 0;
  if (in.BeginObject(StoreClass::ContactsList, version))
    ReadContactsListBody(in, record.*field.member, version);
  in.EndTag(field.name);
}

template <class R, class I>
void ReadField(CStoreArchiveReader& in, R& record, const SequenceField<R, I>& field,
               unsigned version) {
  if (version < field.since)
    return;
  ReadSequence(
      in, field.name, field.sequence, field.item, record.*field.member, [] { return I(); },
      [] { return I(); }, [&](I& item, unsigned v) { ReadRecord(in, item, v); });
}

// The members of one record of class version version, in file order.
template <class Record> void ReadRecord(CStoreArchiveReader& in, Record& record, unsigned version) {
  CheckClassVersion(version, StoredForm<Record>::kVersion, StoredForm<Record>::kClassName);
  std::apply([&](const auto&... field) { (ReadField(in, record, field, version), ...); },
             StoredForm<Record>::kFields);
}

// --- writing ---------------------------------------------------------------

template <class Record>
void WriteRecord(CStoreArchiveWriter& out, const Record& record, unsigned version = 0);

template <class R>
void WriteField(CStoreArchiveWriter& out, const R& record, const TextField<R>& field, unsigned) {
  out.WriteString(field.name, record.*field.member);
}

template <class R>
void WriteField(CStoreArchiveWriter& out, const R& record, const FlagField<R>& field, unsigned) {
  out.WriteBool(field.name, record.*field.member);
}

template <class R, class E>
void WriteField(CStoreArchiveWriter& out, const R& record, const NumberField<R, E>& field,
                unsigned) {
  out.WriteInt(field.name, static_cast<int32_t>(record.*field.member));
}

template <class R>
void WriteField(CStoreArchiveWriter& out, const R& record, const ListField<R>& field, unsigned) {
  out.BeginObject(field.name, StoreClass::ContactsList, 0);
  WriteContactsListBody(out, record.*field.member);
  out.EndObject(field.name);
}

template <class R, class I>
void WriteField(CStoreArchiveWriter& out, const R& record, const SequenceField<R, I>& field,
                unsigned version) {
  if (version < field.since)
    return;
  WriteSequence(out, field.name, field.sequence, field.item, StoredForm<I>::kVersion,
                record.*field.member, [&](const I& item) { WriteRecord(out, item); });
}

// The members of one record, in file order, as class version version has
// them.
template <class Record>
void WriteRecord(CStoreArchiveWriter& out, const Record& record, unsigned version) {
  std::apply([&](const auto&... field) { (WriteField(out, record, field, version), ...); },
             StoredForm<Record>::kFields);
}

} // namespace AMX_Sendora
