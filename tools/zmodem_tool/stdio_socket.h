#pragma once
// A connection made of two descriptors: bytes are read from one (standard input) and
// written to the other (standard output), for running a transfer under another program
// that holds the link, the way rz and sz are run.
#include <cstdint>

#include "net/socket_base.h"

namespace warden {

class TStdioSocket : public TSocketBase {
 public:
  TStdioSocket(int inFd, int outFd);

  bool WaitForData(int ms) override;
  int32_t ReadBuf(uint8_t* data, int32_t len) override;
  int32_t WriteBuf(const uint8_t* data, int32_t len) override;
  int PollFd() const override { return Connected ? InFd : -1; }

 private:
  int InFd;
  int OutFd;
  // The last wait found InFd readable and nothing has been read from it since.
  bool Readable = false;
};

}  // namespace warden
