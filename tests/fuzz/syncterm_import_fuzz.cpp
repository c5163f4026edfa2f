// The SyncTERM dialing directory reader and the import on any file content. The first
// byte chooses where the rest is split in two feeds; checked:
// - the split changes nothing: the same systems, field for field, in the same order;
// - no kept value is longer than the reader's bound;
// - every system is counted exactly once (imported, duplicate, unsupported, did not fit);
// - entries that were not blank are untouched, and every entry stays within its fields,
//   numbered at its position, with an address free of blanks and control bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "terminal/syncterm_import.h"

namespace {

using namespace warden;

void Check(bool ok) {
  if (!ok) abort();
}

bool Same(const SyncTermSystem& a, const SyncTermSystem& b) {
  return a.Name == b.Name && a.Address == b.Address && a.Port == b.Port &&
         a.ConnectionType == b.ConnectionType && a.UserName == b.UserName &&
         a.Password == b.Password && a.HasPort == b.HasPort &&
         a.HasConnectionType == b.HasConnectionType && a.Overlong == b.Overlong;
}

std::vector<SyncTermSystem> Read(const uint8_t* data, size_t size, size_t at) {
  TSyncTermReader reader;
  reader.Feed(data, at);
  std::vector<SyncTermSystem> all = reader.TakeSystems();
  reader.Feed(data + at, size - at);
  reader.Finish();
  for (SyncTermSystem& s : reader.TakeSystems()) all.push_back(std::move(s));
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t at = data[0] % size;
  ++data;
  --size;
  const std::vector<SyncTermSystem> whole = Read(data, size, size);
  const std::vector<SyncTermSystem> split = Read(data, size, at <= size ? at : size);
  Check(whole.size() == split.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    Check(Same(whole[i], split[i]));
    for (const std::string* v : {&whole[i].Address, &whole[i].Port, &whole[i].ConnectionType,
                                 &whole[i].UserName, &whole[i].Password})
      Check(v->size() <= 255);
    Check(whole[i].Name.size() <= TSyncTermReader::MaxLine);
  }

  PhoneBook book;
  InitPhoneBook(book);
  book[50].Name = "Kept";
  book[50].Address = "kept.example";
  const PhoneBook before = book;
  SyncTermImportReport report;
  for (const SyncTermSystem& s : whole) ImportSyncTermSystem(book, s, report);
  Check(report.Imported + report.Duplicates + report.Unsupported + report.DidNotFit ==
        whole.size());
  size_t filled = 0;
  for (int i = 1; i <= PhoneBookSize; ++i) {
    const PhoneEntry& e = book[i];
    if (!IsBlankEntry(before[i])) Check(e == before[i]);
    if (!(e == before[i])) ++filled;
    Check(e.Index == i && e.Name.size() <= MaxEntryName && e.Address.size() <= MaxEntryAddress &&
          e.User.size() <= MaxEntryUser && e.Password.size() <= MaxEntryPassword &&
          e.Protocol >= 1 && e.Protocol <= 3);
    for (const char c : e.Address) Check(static_cast<unsigned char>(c) > 32 && c != 127);
    for (const char c : e.Name) Check(static_cast<unsigned char>(c) >= 32 && c != 127);
  }
  Check(filled == report.Imported);
  return 0;
}
