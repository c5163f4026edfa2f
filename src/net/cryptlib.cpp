/*
 * Loads the SSH library at run time and hands out its functions through a table of pointers. One
 * state object, built on first use, holds the handle, the table, the flags and the lock that the
 * accessors return. Loading tries the checked local copy, then the system search path, fills a
 * temporary table, starts the library and only then publishes the result. LoadCryptlib must
 * therefore have succeeded before a call goes through Crypt(), and after unloading the pointers
 * are null again.
 */
#include "net/cryptlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace warden {

// Position is what pairs a name with its slot: the n-th name here goes to the n-th next() call in
// FindEntryPoints. dlsym knows no signatures, so two names swapped here would bind without an
// error and be called with the wrong arguments. A new entry needs its name, its slot, its next()
// call and the count changed together.
const char* const CryptEntryPointNames[CryptEntryPointCount] = {"cryptInit",
                                                                "cryptEnd",
                                                                "cryptAddRandom",
                                                                "cryptCreateSession",
                                                                "cryptDestroySession",
                                                                "cryptSetAttribute",
                                                                "cryptSetAttributeString",
                                                                "cryptGetAttribute",
                                                                "cryptGetAttributeString",
                                                                "cryptCreateContext",
                                                                "cryptDestroyContext",
                                                                "cryptGenerateKey",
                                                                "cryptKeysetOpen",
                                                                "cryptKeysetClose",
                                                                "cryptAddPrivateKey",
                                                                "cryptGetPrivateKey",
                                                                "cryptCreateCert",
                                                                "cryptDestroyCert",
                                                                "cryptSignCert",
                                                                "cryptAddPublicKey",
                                                                "cryptPushData",
                                                                "cryptFlushData",
                                                                "cryptPopData",
                                                                "cryptGetPublicKey",
                                                                "cryptEncrypt",
                                                                "cryptDecrypt"};

namespace {

struct TCryptModule {
  // Set by the first load attempt and not cleared by unloading, so neither a failure nor an unload
  // is followed by a second attempt.
  bool Tried = false;
  bool Loaded = false;
  void* Library = nullptr;
  TCryptEntryPoints Entry{};
  std::mutex Lock;
};

TCryptModule& Module() {
  static TCryptModule module;
  return module;
}

// Fn is deduced from the slot, so the cast takes the exact pointer type declared in the table. A
// missing symbol leaves the slot as it was.
template <typename Fn>
bool Bind(void* library, const char* name, Fn& slot) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) return false;
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

// Looks every entry point up into its slot; false when one is missing.
bool FindEntryPoints(void* library, TCryptEntryPoints& e) {
  int i = 0;
  auto next = [&](auto& slot) { return Bind(library, CryptEntryPointNames[i++], slot); };
  // && runs left to right and stops at the first failure, which keeps i in step with the slots: if
  // the third name is missing, i ends at 3 and the rest are not looked up. The last test fails
  // when the chain is shorter than the name table.
  return next(e.cryptInit) && next(e.cryptEnd) && next(e.cryptAddRandom) &&
         next(e.cryptCreateSession) && next(e.cryptDestroySession) && next(e.cryptSetAttribute) &&
         next(e.cryptSetAttributeString) && next(e.cryptGetAttribute) &&
         next(e.cryptGetAttributeString) && next(e.cryptCreateContext) &&
         next(e.cryptDestroyContext) && next(e.cryptGenerateKey) && next(e.cryptKeysetOpen) &&
         next(e.cryptKeysetClose) && next(e.cryptAddPrivateKey) && next(e.cryptGetPrivateKey) &&
         next(e.cryptCreateCert) && next(e.cryptDestroyCert) && next(e.cryptSignCert) &&
         next(e.cryptAddPublicKey) && next(e.cryptPushData) && next(e.cryptFlushData) &&
         next(e.cryptPopData) && next(e.cryptGetPublicKey) && next(e.cryptEncrypt) &&
         next(e.cryptDecrypt) && i == CryptEntryPointCount;
}

}  // namespace

bool CryptlibLoaded() {
  return Module().Loaded;
}

const TCryptEntryPoints& Crypt() {
  return Module().Entry;
}

std::mutex& CryptLock() {
  return Module().Lock;
}

namespace {

// Only this process's own user or root may have put it there, and nobody else may change it.
bool TrustedEntry(const struct stat& info) {
  // Mode 0755 passes, while 0775 fails on the group's write bit.
  return (info.st_uid == geteuid() || info.st_uid == 0) &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The copy in the working directory is code that whoever may write there could have put
// there: Warden often runs in the BBS's directory, which belongs to the BBS's account, and
// may run as root. It is loaded only when it and its directory are trusted, through the
// descriptor that was checked, so that nothing can be swapped in between.
void* OpenLocalLibrary() {
  const int dir = open("libs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return nullptr;
  void* library = nullptr;
  // O_NONBLOCK keeps the open from hanging when the name is a FIFO; S_ISREG below then turns it
  // away.
  const int fd = openat(dir, "libcl.so", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat dirInfo {
  }, fileInfo{};
  if (fd >= 0 && fstat(dir, &dirInfo) == 0 && fstat(fd, &fileInfo) == 0 &&
      S_ISREG(fileInfo.st_mode) && TrustedEntry(dirInfo) && TrustedEntry(fileInfo))
    library = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_LAZY);
  // Closed only after dlopen, because the /proc path names the descriptor by its number. The
  // mapping of a loaded library outlasts it.
  if (fd >= 0) close(fd);
  close(dir);
  return library;
}

}  // namespace

bool LoadCryptlib() {
  TCryptModule& m = Module();
  if (m.Tried) return m.Loaded;
  m.Tried = true;
  void* library = OpenLocalLibrary();
  // Reached when the local copy is absent, rejected or fails to load. A local copy that loads but
  // lacks an entry point gets no such fallback.
  if (library == nullptr) library = dlopen("libcl.so", RTLD_LAZY);
  if (library == nullptr) return false;
  TCryptEntryPoints entry{};
  // cryptInit is called through the table just filled, so the lookup has to come first. As the
  // table is a local one, a failure here leaves Module().Entry all null.
  if (!FindEntryPoints(library, entry) || entry.cryptInit() != crypt::Ok) {
    dlclose(library);
    return false;
  }
  entry.cryptAddRandom(nullptr, crypt::RandomSlowPoll);
  m.Library = library;
  m.Entry = entry;
  m.Loaded = true;
  return true;
}

void UnloadCryptlib() {
  TCryptModule& m = Module();
  if (!m.Loaded) return;
  // Must precede dlclose, which may unmap the code this pointer leads to.
  m.Entry.cryptEnd();
  dlclose(m.Library);
  m.Library = nullptr;
  m.Entry = TCryptEntryPoints{};
  m.Loaded = false;
}

// Codes without a case keep their number in the text: ErrorAuth gives "Not defined (-17)".
std::string CryptErrorText(int status) {
  switch (status) {
    case crypt::ErrorTimeout:
      return "Timeout";
    case crypt::ErrorComplete:
      return "Completed transfer";
    case crypt::ErrorRead:
      return "Read error";
    case crypt::ErrorBadData:
      return "Bad data";
    default:
      return "Not defined (" + std::to_string(status) + ")";
  }
}

std::string CryptErrorMessage(int session) {
  if (!CryptlibLoaded()) return "";
  // A message longer than this is not one a person reads; a library that claims one is
  // not trusted with a buffer of that size.
  constexpr int MaxMessage = 4096;
  int length = 0;
  // The first call passes no buffer and only asks for the length; the second fetches the text. A
  // length of 4096 is still accepted, 4097 gives an empty string.
  if (Crypt().cryptGetAttributeString(session, crypt::AttrErrorMessage, nullptr, &length) !=
          crypt::Ok ||
      length <= 0 || length > MaxMessage)
    return "";
  std::vector<char> text(static_cast<size_t>(length));
  int fetched = length;
  // The length reported by the second call is checked against the buffer again, since the string
  // below is built from that many bytes and needs no terminator.
  if (Crypt().cryptGetAttributeString(session, crypt::AttrErrorMessage, text.data(), &fetched) !=
          crypt::Ok ||
      fetched <= 0 || fetched > length)
    return "";
  return std::string(text.data(), static_cast<size_t>(fetched));
}

}  // namespace warden
