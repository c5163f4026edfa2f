/*
 * Reads from one descriptor through a buffer that ReadBuf refills only once it is used up, and
 * writes straight to the other. End of input or a hard error on either side clears Connected,
 * which stops both directions.
 */
#include "stdio_socket.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace warden {

TStdioSocket::TStdioSocket(int inFd, int outFd)
    : TSocketBase(65536, 65536), InFd(inFd), OutFd(outFd) {}

bool TStdioSocket::WaitForData(int ms) {
  // Bytes already buffered still count as data after the link has ended.
  if (InPos < InFill) return true;
  if (!Connected) return false;
  pollfd p{InFd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  Readable = n > 0;
  return Readable;
}

int32_t TStdioSocket::ReadBuf(uint8_t* data, int32_t len) {
  if (InPos >= InFill) {
    if (!Connected) return -1;
    // A wait that has just said readable needs no second poll before the read.
    if (!Readable && !WaitForData(0)) return 0;
    // One poll result vouches for one read only; a second could block.
    Readable = false;
    ssize_t got;
    do {
      got = ::read(InFd, InBuf.get(), static_cast<size_t>(InSize));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      Connected = false;  // the end of the input is the end of the link
      return -1;
    }
    InPos = 0;
    InFill = static_cast<int32_t>(got);
  }
  return TakeInput(data, len);
}

int32_t TStdioSocket::WriteBuf(const uint8_t* data, int32_t len) {
  if (!Connected) return -1;
  int32_t sent = 0;
  // A pipe may take only part: if 600 of 1000 bytes go, the next pass writes 400 from offset 600.
  while (sent < len) {
    const ssize_t n = ::write(OutFd, data + sent, static_cast<size_t>(len - sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Connected = false;
      return -1;
    }
    sent += static_cast<int32_t>(n);
  }
  return sent;
}

}  // namespace warden
